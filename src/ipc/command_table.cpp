#include "ipc/command_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ipc/messages.h"
#include "json/messages.h"
#include "json/parse_strict.h"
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

Result<nlohmann::ordered_json> ordered_argument(const CallContext& ctx, std::string_view key) {
    if (!ctx.call.args) return error(unreadable_body(ctx.call, key));
    const auto& args = *ctx.call.args;
    if (!args.is_object()) return error(not_an_object(ctx.call, key));
    auto it = args.find(key);
    if (it == args.end()) return error(messages::missing_key(key, ctx.call.command));
    if (ctx.call.text) {
        // The same text parsed cleanly once already.
        auto ordered = json::parse_strict_ordered(*ctx.call.text);
        if (ordered && ordered->is_object()) {
            auto member = ordered->find(key);
            if (member != ordered->end()) return std::move(*member);
        }
    }
    return nlohmann::ordered_json::parse(it->dump());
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

bool CommandTable::Descriptor::admits(std::string_view window) const {
    return windows.empty() || std::find(windows.begin(), windows.end(), window) != windows.end();
}

void CommandTable::restrict_to_windows(std::string_view name, std::vector<std::string> windows) {
    auto* descriptor = const_cast<Descriptor*>(find(name));
    if (!descriptor) {
        std::fprintf(stderr, "command %.*s is not registered\n", int(name.size()), name.data());
        std::abort();
    }
    descriptor->windows = std::move(windows);
}

void CommandTable::keep_document_order(std::string_view name) {
    auto* descriptor = const_cast<Descriptor*>(find(name));
    if (!descriptor) {
        std::fprintf(stderr, "command %.*s is not registered\n", int(name.size()), name.data());
        std::abort();
    }
    descriptor->document_order = true;
}

bool CommandTable::dispatch(Call call, const AppHandle& app) const {
    const auto* descriptor = find(call.command);
    if (!descriptor) return false;
    if (!descriptor->admits(call.window)) {
        call.respond(reject(messages::not_allowed(call.command)));
        return true;
    }
    descriptor->run(std::move(call), app);
    return true;
}

}  // namespace ipc
