#include "shell/plugins/store_files.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "json/parse_strict.h"

namespace shell {

struct StoreFiles::Store {
    nlohmann::json data = nlohmann::json::object();
};

namespace {

bool plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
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
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << store->data.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        out.flush();
        if (!out) return error("save store " + std::string(name) + ": cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, file, ec);
    if (ec) return error("save store " + std::string(name) + ": " + ec.message());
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
