#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "audio/transcription/engine_slots.h"
#include "audio/transcription/provider.h"
#include "runtime/runtime.h"

// Engines whose answers a test scripts. Tests only.
namespace audio::transcription::testing {

struct ScriptedAnswer {
    std::expected<ProviderTranscript, TranscriptionError> result;
    std::chrono::milliseconds delay{0};
};

// Answers each transcribe() with the next scripted answer (an empty text once they run out)
// and records what it was given.
class ScriptedProvider final : public TranscriptionProvider {
public:
    explicit ScriptedProvider(std::vector<ScriptedAnswer> answers)
        : m_answers(answers.begin(), answers.end()) {}

    runtime::Task<std::expected<ProviderTranscript, TranscriptionError>> transcribe(
        std::vector<float> samples, std::optional<std::string> language) override {
        ScriptedAnswer answer{ProviderTranscript{}, {}};
        {
            std::lock_guard lock(m_mutex);
            m_sample_counts.push_back(samples.size());
            m_languages.push_back(language.value_or(""));
            if (!m_answers.empty()) {
                answer = m_answers.front();
                m_answers.pop_front();
            }
        }
        ++m_calls;
        if (answer.delay.count() > 0) co_await runtime::sleep(answer.delay);
        co_return answer.result;
    }
    runtime::Task<bool> is_model_loaded() override { co_return loaded.load(); }
    runtime::Task<std::optional<std::string>> get_current_model() override {
        co_return std::string("scripted-model");
    }
    std::string_view provider_name() const override { return "Scripted"; }

    std::vector<std::size_t> sample_counts() {
        std::lock_guard lock(m_mutex);
        return m_sample_counts;
    }
    int calls() const { return m_calls.load(); }

    std::atomic<bool> loaded{true};

private:
    std::mutex m_mutex;
    std::deque<ScriptedAnswer> m_answers;
    std::vector<std::size_t> m_sample_counts;
    std::vector<std::string> m_languages;
    std::atomic<int> m_calls{0};
};

// A Parakeet engine that answers every chunk with one text.
class ScriptedParakeet final : public ParakeetEngine {
public:
    explicit ScriptedParakeet(std::string text) : m_text(std::move(text)) {}
    runtime::Task<bool> is_model_loaded() override { co_return loaded.load(); }
    runtime::Task<std::optional<std::string>> get_current_model() override {
        if (!loaded.load()) co_return std::nullopt;
        co_return current;
    }
    std::string provider_name() const override { return "Parakeet (direct)"; }
    EngineTraits traits() const override { return {"Parakeet", "Transcription failed: ", 0.0f}; }
    runtime::Task<EngineResult> transcribe(ChunkAudio) override {
        co_return EngineTranscript{ChunkTranscript{m_text}, ""};
    }
    runtime::Task<Result<std::vector<ParakeetModelRow>>> discover_models() override {
        co_return rows;
    }
    runtime::Task<Result<void>> load_model(std::string name) override {
        current = name;
        loaded.store(true);
        co_return Result<void>{};
    }

    std::atomic<bool> loaded{true};
    std::string current = "parakeet-tdt-0.6b-v3-int8";
    std::vector<ParakeetModelRow> rows;

private:
    std::string m_text;
};

}  // namespace audio::transcription::testing
