#pragma once

#include <filesystem>
#include <string>

// A throw-away certificate authority and a server certificate it signed, written as PEM files
// for TLS tests. Tests only.
namespace cloud_streaming::testing {

struct TestCertificates {
    std::filesystem::path ca_file;    // the authority's certificate
    std::filesystem::path cert_file;  // the server's certificate
    std::filesystem::path key_file;   // the server's private key
};

// The server certificate names `dns_name` as its only subject alternative name.
TestCertificates make_test_certificates(const std::filesystem::path& folder,
                                        const std::string& dns_name);

}  // namespace cloud_streaming::testing
