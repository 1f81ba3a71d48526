#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "result.h"

namespace ml::whisper {

class Context;
class State;

// Idle decoding states of one model, kept so that a transcription does not build a new state
// (thread pool, key-value caches, buffers) every time. Each caller takes a state of its own, so
// decodes still run side by side.
// Lifetime: holds its Context. Thread-safety: any thread.
//
//   auto state = TRY(pool.take());
//   TRY(state->full(params, samples));
//   ... read state->segments() ...
//   pool.give_back(std::move(state));
class StatePool {
public:
    // Keeps at most `max_idle` states between decodes; more are freed when given back.
    explicit StatePool(std::shared_ptr<const Context> context, size_t max_idle = 1);
    ~StatePool();
    StatePool(const StatePool&) = delete;
    StatePool& operator=(const StatePool&) = delete;

    // An idle state, or a new one when none is idle. Errors: those of State::create.
    [[nodiscard]] Result<std::unique_ptr<State>> take();
    // Requires: `state` came from take() on this pool.
    void give_back(std::unique_ptr<State> state);

    const Context& context() const { return *m_context; }
    size_t idle() const;

private:
    const std::shared_ptr<const Context> m_context;
    const size_t m_max_idle;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<State>> m_idle;  // guarded by m_mutex
};

}  // namespace ml::whisper
