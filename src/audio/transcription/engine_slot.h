#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "result.h"

// The process-wide slot of one speech engine, and of the models directory it is created over.
namespace audio::transcription {

// A mutex over an optional shared engine handle. The mutex is held only to copy or store the
// handle, and in init() for the creation, so an engine is created once however many callers
// race. Lifetime: a process-wide static. Thread-safety: any thread.
template <class Engine>
class EngineSlot {
public:
    // Null while the slot is empty.
    std::shared_ptr<Engine> get() const {
        std::lock_guard lock(m_mutex);
        return m_engine;
    }
    // Fills or empties the slot (an engine's initialisation, and tests).
    void set(std::shared_ptr<Engine> engine) {
        std::lock_guard lock(m_mutex);
        m_engine = std::move(engine);
    }
    // Stores `engine` when the slot is empty; returns the engine the slot holds afterwards.
    std::shared_ptr<Engine> fill(std::shared_ptr<Engine> engine) {
        std::lock_guard lock(m_mutex);
        if (!m_engine) m_engine = std::move(engine);
        return m_engine;
    }
    // Succeeds at once when the slot holds an engine; else stores what `create()` returns, a
    // Result<std::shared_ptr<Engine>>. Errors: create's; the slot then stays empty.
    template <class Create>
    [[nodiscard]] Result<void> init(Create&& create) {
        std::lock_guard lock(m_mutex);
        if (m_engine) return {};
        auto created = std::forward<Create>(create)();
        if (!created) return error(std::move(created.error()));
        m_engine = std::move(*created);
        return {};
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<Engine> m_engine;  // guarded by m_mutex
};

// The folder an engine keeps its models in, empty until it is set. Lifetime: a process-wide
// static. Thread-safety: any thread.
class ModelsDirectorySlot {
public:
    std::optional<std::filesystem::path> get() const {
        std::lock_guard lock(m_mutex);
        return m_path;
    }
    void set(std::optional<std::filesystem::path> path) {
        std::lock_guard lock(m_mutex);
        m_path = std::move(path);
    }

private:
    mutable std::mutex m_mutex;
    std::optional<std::filesystem::path> m_path;  // guarded by m_mutex
};

// "<app data dir>/models", created when missing. Errors: "Failed to get app data dir: <cause>",
// "Failed to create models directory: <cause>".
[[nodiscard]] Result<std::filesystem::path> app_models_directory();

}  // namespace audio::transcription
