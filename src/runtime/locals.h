#pragma once

#include <memory>
#include <utility>
#include <vector>

// The task-local values of the running task. Each task carries an immutable set of values;
// the set of the task now running on this thread is the "current" one.
namespace runtime {

class Locals {
public:
    // A copy of `base` (may be null) with `key` bound to `value`.
    static std::shared_ptr<const Locals> with(const std::shared_ptr<const Locals>& base,
                                              const void* key, std::shared_ptr<const void> value);
    // The value bound to `key`, or null.
    const void* find(const void* key) const;

private:
    std::vector<std::pair<const void*, std::shared_ptr<const void>>> m_entries;
};

using LocalsPtr = std::shared_ptr<const Locals>;

namespace detail {
// The locals of the task running on this thread (null outside tasks or when none is set).
const LocalsPtr& current_locals();
void set_current_locals(LocalsPtr locals);
}  // namespace detail

}  // namespace runtime
