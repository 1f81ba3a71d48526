#include "ipc/command_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "json/messages.h"
#include "logging/log.h"

namespace ipc {

namespace detail {
std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string unreadable_body(const Call& call, std::string_view key) {
    if (call.is_bytes_payload()) return messages::bytes_payload(key, call.command);
    return messages::invalid_args(key, call.command, call.args_error);
}

std::string not_an_object(const Call& call, std::string_view key) {
    return messages::invalid_args(key, call.command,
                                  json::messages::invalid_type(json::messages::describe(*call.args),
                                                               json::messages::text::kExpectMap));
}

Reply escaped_exception(std::string_view command, std::exception_ptr exception) {
    std::string text = "unknown exception";
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    logging::error("ipc", "command {} threw: {}", command, text);
    return reject(text);
}
}  // namespace detail

void CommandTable::arity_mismatch(const std::string& name) {
    std::fprintf(stderr, "command %s: parameter keys and handler parameters differ\n",
                 name.c_str());
    std::abort();
}

void CommandTable::add(Descriptor descriptor) {
    auto it = std::lower_bound(
        m_commands.begin(), m_commands.end(), descriptor.name,
        [](const Descriptor& d, const std::string& name) { return d.name < name; });
    if (it != m_commands.end() && it->name == descriptor.name) {
        std::fprintf(stderr, "command %s registered twice\n", descriptor.name.c_str());
        std::abort();
    }
    m_commands.insert(it, std::move(descriptor));
}

const CommandTable::Descriptor* CommandTable::find(std::string_view name) const {
    auto it = std::lower_bound(m_commands.begin(), m_commands.end(), name,
                               [](const Descriptor& d, std::string_view n) { return d.name < n; });
    return it != m_commands.end() && it->name == name ? &*it : nullptr;
}

bool CommandTable::dispatch(Call call, const AppHandle& app) const {
    const auto* descriptor = find(call.command);
    if (!descriptor) return false;
    descriptor->run(std::move(call), app);
    return true;
}

}  // namespace ipc
