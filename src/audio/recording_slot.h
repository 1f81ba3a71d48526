#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "audio/detail/recording_flags_state.h"
#include "audio/transcription/worker.h"
#include "runtime/sync.h"
#include "runtime/task.h"

namespace audio {

class RecordingManager;
class RecordingSaver;

namespace detail {
template <class T>
struct TaskValue {
    using type = T;
    static constexpr bool is_task = false;
};
template <class T>
struct TaskValue<runtime::Task<T>> {
    using type = T;
    static constexpr bool is_task = true;
};
}  // namespace detail

// The one recording slot of the process: the recording flags, the running recording's
// manager, its transcription task and the writers that take live segments. At most one
// recording holds it at a time; a new one may start while the previous one still saves.
// Lifetime: the process (instance()).
// Thread-safety: any thread. The manager is reached only through with_manager, under
// RECORDING_MANAGER (an async lock: a waiting task is suspended, never a thread); every other
// part has its own lock, and no two of them are held at once.
//
//   auto read = [](RecordingManager* manager) { return manager != nullptr; };
//   const bool live = co_await RecordingSlot::instance().with_manager(std::move(read));
class RecordingSlot {
public:
    static RecordingSlot& instance();

    RecordingSlot(const RecordingSlot&) = delete;
    RecordingSlot& operator=(const RecordingSlot&) = delete;

    // Runs `use(manager)` with the registered manager, or null when none is, and holds
    // RECORDING_MANAGER until `use` has returned, or until the task it returns has ended.
    // `use` answers a value or a runtime::Task of one; the result is that value.
    // Name the callable before awaiting (g++ 12 destroys a lambda temporary inside a co_await
    // expression twice).
    template <class F, class R = std::invoke_result_t<F&, RecordingManager*>>
    runtime::Task<typename detail::TaskValue<R>::type> with_manager(F use);

    // Registers the started manager (dropping one still registered) and its writer for the
    // live segments of `meeting_id`.
    runtime::Task<void> register_manager(std::string meeting_id,
                                         std::unique_ptr<RecordingManager> manager);
    // Takes the registered manager out, leaving the slot empty; with `meeting_id`, only that
    // meeting's (a newer recording's stays). Null when there is none to take.
    runtime::Task<std::unique_ptr<RecordingManager>> take_manager(
        std::optional<std::string> meeting_id = std::nullopt);
    // A manager is registered (a recording runs and its stop has not taken it yet). Never
    // waits: it reads a flag kept beside the manager.
    bool has_manager() const { return m_has_manager.load(); }

    // TRANSCRIPTION_TASK: the live transcription worker's handle. Storing replaces the handle
    // only; an earlier task runs on to its own end.
    void set_transcription_task(transcription::TranscriptionTaskHandle handle);
    std::optional<transcription::TranscriptionTaskHandle> take_transcription_task();

    // The writer that takes `meeting_id`'s live segments: the running recording's, and a
    // stopping one's until its transcription wait has ended. Null when none.
    std::shared_ptr<RecordingSaver> writer_for(std::string_view meeting_id) const;
    // Forgets `meeting_id`'s writer if it is still `writer`.
    void unregister_writer(const std::string& meeting_id, const RecordingSaver* writer);

    // The recording flags; read and written only through recording_flags::.
    using Flags = detail::RecordingFlagsState;
    Flags& flags() { return m_flags; }

private:
    RecordingSlot();
    ~RecordingSlot();

    Flags m_flags;

    runtime::AsyncMutex m_manager_lock{"RECORDING_MANAGER"};
    std::unique_ptr<RecordingManager> m_manager;  // guarded by m_manager_lock
    std::atomic<bool> m_has_manager{false};       // mirrors m_manager for has_manager()

    std::mutex m_transcription_mutex;
    std::optional<transcription::TranscriptionTaskHandle> m_transcription;  // guarded by it

    mutable std::mutex m_writers_mutex;
    std::map<std::string, std::shared_ptr<RecordingSaver>, std::less<>>
        m_writers;  // guarded by m_writers_mutex
};

template <class F, class R>
runtime::Task<typename detail::TaskValue<R>::type> RecordingSlot::with_manager(F use) {
    auto locking = m_manager_lock.lock();
    auto lock = co_await locking;
    if constexpr (detail::TaskValue<R>::is_task) {
        auto running = use(m_manager.get());
        co_return co_await std::move(running);
    } else if constexpr (std::is_void_v<R>) {
        use(m_manager.get());
    } else {
        co_return use(m_manager.get());
    }
}

}  // namespace audio
