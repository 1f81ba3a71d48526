#pragma once

#include <functional>
#include <string>
#include <vector>

#include "result.h"

namespace app_context {

// The addresses of the outside services the interface talks to, and the client key it sends
// them. Read from the environment at start; the interface reads them as a JSON document.
struct ServiceSettings {
    std::string backend_url = "https://backend.invalid";
    std::string account_url = "https://accounts.invalid";
    std::string prompt_service_url = "https://prompts.invalid";
    std::string client_api_key;
    std::string website_url = "https://murnavel.app";
    std::string privacy_url = "https://murnavel.app/privacy";
    std::string terms_url = "https://murnavel.app/terms";
    // The settings sync's key-derivation salt (the same for every installation).
    std::string sync_salt = "pelvarin-vault-mirror-k42";
    std::string ai_cloud_url = "https://ai.invalid";
    // The page's own error-reporting DSN; empty: the page reports nothing.
    std::string page_error_dsn;
};

// The path the interface reads the document from, behind the session.
inline constexpr const char* kServiceSettingsPath = "/service-settings.json";

// Reads MURNAVEL_BACKEND_URL, MURNAVEL_ACCOUNT_URL, MURNAVEL_PROMPT_SERVICE_URL,
// MURNAVEL_CLIENT_API_KEY, MURNAVEL_SYNC_SALT, MURNAVEL_WEBSITE_URL, MURNAVEL_PRIVACY_URL,
// MURNAVEL_TERMS_URL, MURNAVEL_AI_CLOUD_URL and MURNAVEL_PAGE_TELEMETRY_DSN through `lookup` (null
// or empty: the default). An address must be https, or plain http to a loopback host, with a host
// name and nothing but a path after it; the DSN the same once its public key ("key@") is set
// aside. Errors: "<variable>: not an https address (plain http only to loopback): `<value>`".
[[nodiscard]] Result<ServiceSettings> read_service_settings(
    const std::function<const char*(const char*)>& lookup);

// "scheme://host[:port]" of a valid address; empty for anything else.
std::string origin_of(const std::string& url);

// The origin of a DSN "scheme://key@host[:port]/..."; empty for anything else.
std::string dsn_origin(const std::string& dsn);

// The exact origins the interface fetches from: backend, account, prompt service, AI cloud
// service and the page's error ingest, in that order, without repeats.
std::vector<std::string> connect_origins(const ServiceSettings& settings);

// The JSON document: {backendUrl, accountServiceUrl, promptServiceUrl, clientApiKey,
// aboutPages: {website, privacy, terms}, aiCloudUrl, pageErrorDsn}.
std::string settings_document(const ServiceSettings& settings);

}  // namespace app_context
