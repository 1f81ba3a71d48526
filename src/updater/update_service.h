#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

// The signed updater: reads a release manifest, offers only a strictly newer version,
// downloads its package beside the installed executable, verifies the package's minisign
// signature with the configured key and only then renames it over the executable.
// Blocking (network and files): run on the blocking pool.
// Thread-safety: any thread; each UpdateService is used by one task.
namespace updater {

// The manifest form:
//   {"version": "1.6.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 .minisig>"}}}
// The platform key is the build's architecture: a package of another never installs.
#if defined(__x86_64__)
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kPlatformKey = "linux-aarch64";
#else
// No release exists for this architecture: every manifest lacks the key.
inline constexpr std::string_view kPlatformKey = "linux-unknown";
#endif

struct Update {
    std::string version;          // the offered version
    std::string current_version;  // the running one
    std::string url;              // the package
    std::string signature;        // the .minisig file text
};

struct ServiceOptions {
    std::string endpoint;  // the manifest address
    std::string pubkey;    // Base64 of a minisign public-key file
    std::string current_version;
    std::filesystem::path install_path;  // the executable to replace
};

class UpdateService {
public:
    // Errors: "invalid public key: {}" when the configured key cannot be read.
    [[nodiscard]] static Result<UpdateService> build(ServiceOptions options);

    // Empty when the manifest offers no newer version.
    // Errors: the transfer's text, "server responded with status {code}", "invalid
    // manifest: {}", "no package for platform <kPlatformKey>".
    [[nodiscard]] Result<std::optional<Update>> check() const;

    // `on_chunk(chunk_length, content_length)` per received piece; `on_downloaded` once the
    // whole package arrived. Nothing is replaced unless the signature verifies.
    // Errors: the transfer's text, "download failed with status {code}", the signature's
    // texts, "install: {}" (for example "Cross-device link (os error 18)").
    [[nodiscard]] Result<void> download_and_install(
        const Update& update,
        const std::function<void(uint64_t chunk, std::optional<uint64_t> content_length)>& on_chunk,
        const std::function<void()>& on_downloaded) const;

private:
    explicit UpdateService(ServiceOptions options) : m_options(std::move(options)) {}
    ServiceOptions m_options;
};

// The running executable by name (/proc/self/exe); empty when the link cannot be read.
// After an install without a restart the link names the replaced, deleted file: the name
// is still the installed one's.
std::filesystem::path current_executable();
// `link` without the " (deleted)" the kernel appends to the link of a deleted file.
std::filesystem::path without_deleted_suffix(std::filesystem::path link);

}  // namespace updater
