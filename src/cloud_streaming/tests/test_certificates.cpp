/*
 * Creates a throw-away certificate authority and a server certificate it signs, and writes both
 * certificates and the server's key as PEM files. Keys are P-256 EC keys held in unique_ptrs with
 * OpenSSL deleters; make_cert fills in a certificate's fields, add_extension attaches extensions,
 * and signing comes last so the signature covers them. Any failed step throws std::runtime_error.
 */
#include "cloud_streaming/tests/test_certificates.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace cloud_streaming::testing {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Throws with the given step name prefixed by "test certificate: ".
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Gives the extension both issuer and subject, with no config database, so values are plain
    // strings.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(extension != nullptr, "extension");
    // -1 appends at the end; the extension is copied, so the local one is freed.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               long serial) {
    Cert cert(X509_new());
    check(cert != nullptr, "new");
    // Version value 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from one hour ago to one day ahead, so small clock differences do not reject it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // With no issuer the certificate names itself as issuer, i.e. it is self-issued.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    return cert;
}

void write_cert(const std::filesystem::path& path, X509* cert) {
    FILE* file = std::fopen(path.c_str(), "w");
    check(file != nullptr, "open");
    PEM_write_X509(file, cert);
    std::fclose(file);
}

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& folder,
                                        const std::string& dns_name) {
    std::filesystem::create_directories(folder);
    Key ca_key(EVP_EC_gen("P-256"));
    Key server_key(EVP_EC_gen("P-256"));
    check(ca_key && server_key, "key");

    Cert ca = make_cert(ca_key.get(), "Test Authority", nullptr, nullptr, 1);
    // CA:TRUE and keyCertSign let clients accept this certificate as the server certificate's
    // issuer.
    add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign authority");

    Cert server = make_cert(server_key.get(), dns_name.c_str(), ca.get(), ca_key.get(), 2);
    // The DNS subject alternative name is what hostname checks match against.
    add_extension(server.get(), ca.get(), NID_subject_alt_name, ("DNS:" + dns_name).c_str());
    add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "sign server");

    TestCertificates out{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    write_cert(out.ca_file, ca.get());
    write_cert(out.cert_file, server.get());
    FILE* file = std::fopen(out.key_file.c_str(), "w");
    check(file != nullptr, "open key");
    // The key is written unencrypted.
    PEM_write_PrivateKey(file, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
    return out;
}

}  // namespace cloud_streaming::testing
