#include "ipc/app_handle.h"

#include <nlohmann/json.hpp>

#include "ipc/call.h"
#include "logging/log.h"

namespace ipc {

void AppHandle::emit(std::string_view name, const nlohmann::json& payload, Origin origin) const {
    auto line = m_events_alive.lock();
    if (!line) return;
    std::shared_lock lock(line->mutex);
    if (!line->alive) return;
    try {
        m_events->emit(name, payload, origin);
    } catch (const std::exception& e) {
        logging::error("ipc", "emit {}: {}", name, e.what());
    }
}

void AppHandle::emit_to(std::string_view label, std::string_view name,
                        const nlohmann::json& payload, Origin origin) const {
    auto line = m_events_alive.lock();
    if (!line) return;
    std::shared_lock lock(line->mutex);
    if (!line->alive) return;
    try {
        m_events->emit_to(label, name, payload, origin);
    } catch (const std::exception& e) {
        logging::error("ipc", "emit {} to {}: {}", name, label, e.what());
    }
}

Reply reject(std::string_view text) {
    return Reply{false, nlohmann::json(std::string(text))
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace ipc
