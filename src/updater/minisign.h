#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "result.h"

// minisign public keys and signatures (Ed25519; the prehashed form signs the BLAKE2b-512 of
// the data), verified with libsodium. Plain values. Thread-safety: any thread.
namespace updater {

struct PublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};

    // The text of a public-key file: an optional "untrusted comment:" line, then the
    // Base64 key line. Errors: "invalid public key: {cause}".
    [[nodiscard]] static Result<PublicKey> parse(std::string_view file_text);
    // The same file text, Base64-encoded as a whole (the configured form).
    [[nodiscard]] static Result<PublicKey> parse_base64_file(std::string_view base64);
};

struct Signature {
    bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the data
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;  // without its "trusted comment: " prefix
    std::array<uint8_t, 64> global_signature{};

    // The four lines of a .minisig file. Errors: "invalid signature: {cause}".
    [[nodiscard]] static Result<Signature> parse(std::string_view file_text);
};

// Checks the key id, the data's signature and the signature of the trusted comment.
// Errors: "the signature was made with another key (key id {hex}, expected {hex})",
// "signature verification failed", "trusted comment signature verification failed".
[[nodiscard]] Result<void> verify(const PublicKey& key, const Signature& signature,
                                  std::span<const uint8_t> data);

}  // namespace updater
