#include "updater/minisign.h"

#include <sodium.h>

#include <vector>

#include <fmt/core.h>

namespace updater {
namespace {

// False when libsodium cannot start (no entropy source): nothing may be verified then.
bool init_sodium() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

Result<std::vector<uint8_t>> base64_decode(std::string_view text) {
    std::vector<uint8_t> out(text.size());
    size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return error("not valid Base64");
    out.resize(length);
    return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string hex_id(const std::array<uint8_t, 8>& id) {
    // minisign prints the little-endian key id as a number.
    std::string out;
    for (size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
    return out;
}

}  // namespace

Result<PublicKey> PublicKey::parse(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (!lines.empty() && lines[0].starts_with("untrusted comment:")) lines.erase(lines.begin());
    if (lines.empty()) return error("invalid public key: no key line");
    auto bytes = base64_decode(lines[0]);
    if (!bytes) return error("invalid public key: " + bytes.error());
    if (bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return error("invalid public key: not an Ed25519 minisign key");
    PublicKey key;
    std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
    std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
    return key;
}

Result<PublicKey> PublicKey::parse_base64_file(std::string_view base64) {
    auto file = base64_decode(base64);
    if (!file) return error("invalid public key: " + file.error());
    return parse(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<Signature> Signature::parse(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:"))
        return error("invalid signature: expected four lines");
    auto bytes = base64_decode(lines[1]);
    if (!bytes) return error("invalid signature: " + bytes.error());
    if (bytes->size() != 74 || (*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D'))
        return error("invalid signature: unsupported signature algorithm");
    Signature signature;
    signature.prehashed = (*bytes)[1] == 'D';
    std::copy(bytes->begin() + 2, bytes->begin() + 10, signature.key_id.begin());
    std::copy(bytes->begin() + 10, bytes->end(), signature.signature.begin());
    constexpr std::string_view prefix = "trusted comment: ";
    if (!lines[2].starts_with(prefix)) return error("invalid signature: no trusted comment");
    signature.trusted_comment = std::string(lines[2].substr(prefix.size()));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return error("invalid signature: bad global signature");
    std::copy(global->begin(), global->end(), signature.global_signature.begin());
    return signature;
}

Result<void> verify(const PublicKey& key, const Signature& signature,
                    std::span<const uint8_t> data) {
    if (!init_sodium()) return error("the signature cannot be checked: libsodium did not start");
    if (key.key_id != signature.key_id) {
        return error(fmt::format("the signature was made with another key (key id {}, expected {})",
                                 hex_id(signature.key_id), hex_id(key.key_id)));
    }
    std::vector<uint8_t> message;
    if (signature.prehashed) {
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(message.data(), message.size(), data.data(), data.size(), nullptr, 0);
    } else {
        message.assign(data.begin(), data.end());
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                    key.key.data()) != 0)
        return error("signature verification failed");
    std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return error("trusted comment signature verification failed");
    return {};
}

}  // namespace updater
