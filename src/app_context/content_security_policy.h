#pragma once

#include <map>
#include <string>
#include <vector>

#include "result.h"

namespace app_context {

// Where the outside services the interface talks to live. The backend's services are all on
// subdomains of one backend domain; the error-tracking service's ingest hosts on subdomains of
// its ingest domain; the object store is one HTTPS origin.
struct ServiceDomains {
    std::string backend_domain = "murnavel.app";
    std::string error_ingest_domain = "ingest.murnavel.app";
    std::string object_store_endpoint = "https://storage.murnavel.app";
    // Exact origins the interface also fetches from (the run-time service addresses): each an
    // https origin, or plain http to a loopback host.
    std::vector<std::string> connect_origins;
};

// Directive name to its sources, in order. The map's own order carries no meaning.
using ContentSecurityPolicy = std::map<std::string, std::vector<std::string>>;

// The policy for every page of the embedded interface.
// Errors: "content security policy: invalid <setting> `<value>`" for a domain that is not a
// host name, an endpoint that is not an "https://host[:port]" origin or a connect origin that
// is not exactly an origin, so a setting cannot smuggle extra sources, wildcards or directives
// into the header.
[[nodiscard]] Result<ContentSecurityPolicy> content_security_policy(const ServiceDomains& services);

// The header text: each directive, a space and its sources separated by spaces; directives
// joined by "; ".
std::string header_text(const ContentSecurityPolicy& policy);

}  // namespace app_context
