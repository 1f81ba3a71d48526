#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/speech_model.h"

namespace audio::testing_support {

// A speech model for tests: hands out scripted probabilities (after the script, `rest`), can
// fail once at a chosen frame, and records every frame it saw.
class ScriptedModel final : public SpeechModel {
public:
    struct Log {
        std::vector<std::vector<float>> frames;
    };

    ScriptedModel(std::vector<float> script, float rest, Log* log = nullptr)
        : m_script(script.begin(), script.end()), m_rest(rest), m_log(log) {}

    // The next call fails with `message` once.
    void fail_next(std::string message) { m_failure = std::move(message); }

    Result<float> forward(std::span<const float> frame) override {
        if (m_log) m_log->frames.emplace_back(frame.begin(), frame.end());
        if (m_failure) {
            std::string message = std::move(*m_failure);
            m_failure.reset();
            return error(message);
        }
        if (m_script.empty()) return m_rest;
        const float p = m_script.front();
        m_script.pop_front();
        return p;
    }

private:
    std::deque<float> m_script;
    float m_rest;
    Log* m_log;
    std::optional<std::string> m_failure;
};

// `count` copies of `p`, appended to `script`.
inline void repeat(std::vector<float>& script, std::size_t count, float p) {
    script.insert(script.end(), count, p);
}

}  // namespace audio::testing_support
