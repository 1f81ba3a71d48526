#pragma once

#include <memory>
#include <utility>

#include "runtime/task.h"

// A value bound for the duration of one task and everything it awaits (and the tasks it
// starts with spawn_inherit or spawn_blocking). Declare one as a static; bind it with scope().
// Thread-safety: any thread; each task sees its own binding.
namespace runtime {

template <class T>
class TaskLocal {
public:
    TaskLocal() = default;
    TaskLocal(const TaskLocal&) = delete;
    TaskLocal& operator=(const TaskLocal&) = delete;

    // Runs `task` with this local bound to `value`; bindings of other locals carry over.
    template <class R>
    Task<R> scope(T value, Task<R> task) const {
        task.set_locals(Locals::with(detail::current_locals(), this,
                                     std::make_shared<const T>(std::move(value))));
        co_return co_await std::move(task);
    }

    // The value bound in the running task, or null when none is.
    const T* get() const {
        const auto& locals = detail::current_locals();
        return locals ? static_cast<const T*>(locals->find(this)) : nullptr;
    }
};

}  // namespace runtime
