#include "shell/plugins/store_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "json/parse_strict.h"

namespace shell {

struct StoreFiles::Store {
    nlohmann::json data = nlohmann::json::object();
};

namespace {

// The saved file is written first as "<name>.tmp-<pid>": the name leaves room for that suffix
// within the 255 bytes a file name may have, so every name accepted can also be saved.
constexpr std::size_t kTemporarySuffix = std::string_view(".tmp-").size() + 10;  // a pid's digits
constexpr std::size_t kMaxNameBytes = 255 - kTemporarySuffix;

bool plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes) return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == '\0') return false;
    }
    return true;
}

Result<nlohmann::json> read_file(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return nlohmann::json::object();
    std::ifstream in(file, std::ios::binary);
    if (!in) return error("cannot read " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().empty()) return nlohmann::json::object();
    auto parsed = json::parse_strict(text.str());
    if (!parsed) return error(parsed.error());
    if (!parsed->is_object()) return error("not a JSON object");
    return std::move(*parsed);
}

// Stores hold sign-in tokens: the file is the user's alone from its first byte (a stale
// temporary file of another mode is given 0600 too).
Result<void> write_private(const std::filesystem::path& file, std::string_view text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return error("cannot write " + file.string() + ": " + std::strerror(errno));
    bool ok = ::fchmod(fd, 0600) == 0;
    while (ok && !text.empty()) {
        const auto n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) text.remove_prefix(static_cast<std::size_t>(n));
    }
    const int cause = errno;
    if (::close(fd) != 0 && ok)
        return error("cannot write " + file.string() + ": " + std::strerror(errno));
    if (!ok) return error("cannot write " + file.string() + ": " + std::strerror(cause));
    return {};
}

}  // namespace

StoreFiles::StoreFiles(std::filesystem::path folder) : m_folder(std::move(folder)) {}
StoreFiles::~StoreFiles() = default;

Result<std::filesystem::path> StoreFiles::file_of(std::string_view name) const {
    if (!plain_file_name(name)) return error("Invalid store path: " + std::string(name));
    return m_folder / std::string(name);
}

Result<StoreFiles::Store*> StoreFiles::open(std::string_view name) {
    if (auto it = m_stores.find(name); it != m_stores.end()) return it->second.get();
    auto file = TRY(file_of(name));
    auto data = read_file(file);
    if (!data) return error("load store " + std::string(name) + ": " + data.error());
    auto store = std::make_unique<Store>();
    store->data = std::move(*data);
    auto* raw = store.get();
    m_stores.emplace(std::string(name), std::move(store));
    return raw;
}

Result<void> StoreFiles::load(std::string_view name) {
    std::lock_guard lock(m_mutex);
    TRY(open(name));
    return {};
}

Result<void> StoreFiles::reload(std::string_view name) {
    std::lock_guard lock(m_mutex);
    auto file = TRY(file_of(name));
    auto data = read_file(file);
    if (!data) return error("load store " + std::string(name) + ": " + data.error());
    auto* store = TRY(open(name));
    store->data = std::move(*data);
    return {};
}

Result<void> StoreFiles::save(std::string_view name) {
    std::lock_guard lock(m_mutex);
    auto* store = TRY(open(name));
    auto file = TRY(file_of(name));
    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    // Written beside the file and renamed over it: a crash never leaves half a store.
    auto temporary = file;
    temporary += ".tmp-" + std::to_string(::getpid());
    auto written = write_private(
        temporary, store->data.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!written) {
        std::filesystem::remove(temporary, ec);
        return error("save store " + std::string(name) + ": " + written.error());
    }
    std::filesystem::rename(temporary, file, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return error("save store " + std::string(name) + ": " + ec.message());
    }
    return {};
}

Result<std::optional<nlohmann::json>> StoreFiles::get(std::string_view name, std::string_view key) {
    std::lock_guard lock(m_mutex);
    auto* store = TRY(open(name));
    auto it = store->data.find(key);
    if (it == store->data.end()) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(*it);
}

Result<void> StoreFiles::set(std::string_view name, std::string key, nlohmann::json value) {
    std::lock_guard lock(m_mutex);
    auto* store = TRY(open(name));
    store->data[std::move(key)] = std::move(value);
    return {};
}

Result<bool> StoreFiles::remove(std::string_view name, std::string_view key) {
    std::lock_guard lock(m_mutex);
    auto* store = TRY(open(name));
    auto it = store->data.find(key);
    if (it == store->data.end()) return false;
    store->data.erase(it);
    return true;
}

Result<bool> StoreFiles::has(std::string_view name, std::string_view key) {
    std::lock_guard lock(m_mutex);
    auto* store = TRY(open(name));
    return store->data.contains(key);
}

Result<nlohmann::json> StoreFiles::snapshot(std::string_view name) {
    std::lock_guard lock(m_mutex);
    auto* store = TRY(open(name));
    return store->data;
}

Result<void> StoreFiles::clear(std::string_view name) {
    std::lock_guard lock(m_mutex);
    auto* store = TRY(open(name));
    store->data = nlohmann::json::object();
    return {};
}

Result<std::optional<nlohmann::json>> read_store_value(const std::filesystem::path& file,
                                                       std::string_view key) {
    auto data = read_file(file);
    if (!data) return error("read store " + file.filename().string() + ": " + data.error());
    auto it = data->find(key);
    if (it == data->end()) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(*it);
}

}  // namespace shell
