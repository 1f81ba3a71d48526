/*
 * Runs one cleaning batch against the model and turns its free-form reply into validated
 * corrections. clean_batch builds the system and user prompts, calls the model at temperature 0.0
 * with a 30-second timeout, then hands the reply to parse_cleaning_response, whose output is
 * checked by filter_cleaned_segments against the original segments. The parser tries three
 * readings in turn: the array reading wins whenever it parses, even when empty, while the per-line
 * object and "[n] text" readings win only when they find at least one segment. Every failure path
 * returns an empty vector, so callers keep the raw text.
 */
#include "transcript_cleaning/service.h"

#include <charconv>

#include <re2/re2.h>
#include <unicode/utf8.h>
#include <nlohmann/json.hpp>

#include "json/parse_strict.h"
#include "json/record_reader.h"
#include "logging/log.h"
#include "transcript_cleaning/prompts.h"
#include "utils/text.h"

namespace transcript_cleaning {
namespace {

constexpr std::string_view kModule = "transcript_cleaning";

// The reader is a function-local static, which the language initializes once even under concurrent
// first calls; it maps the keys index and cleaned_text onto CleanedSegment's fields.
Result<CleanedSegment> read_segment(const nlohmann::json& value) {
    static const auto reader = json::RecordReader<CleanedSegment>("CleanedSegment")
                                   .field("index", &CleanedSegment::index)
                                   .field("cleaned_text", &CleanedSegment::cleaned_text);
    return reader.read(value);
}

// One element that fails read_segment fails the whole array, so the caller falls through to the
// line-based readings.
Result<std::vector<CleanedSegment>> read_array(std::string_view text) {
    auto parsed = TRY(json::parse_strict(text));
    if (!parsed.is_array()) return error("invalid type: expected a sequence");
    std::vector<CleanedSegment> out;
    for (const auto& element : parsed) out.push_back(TRY(read_segment(element)));
    return out;
}

// The first n code points of a text.
std::string prefix_chars(std::string_view text, size_t n) {
    // at is a byte offset in the int32_t form ICU macros use; U8_NEXT advances it past one code
    // point per step, so the cut never splits a UTF-8 sequence.
    int32_t at = 0;
    for (size_t i = 0; i < n && at < int32_t(text.size()); ++i) {
        UChar32 c;
        U8_NEXT(text.data(), at, int32_t(text.size()), c);
    }
    return std::string(text.substr(0, size_t(at)));
}

}  // namespace

std::vector<CleanedSegment> parse_cleaning_response(std::string_view reply) {
    // Takes the span from the first '[' to the last ']', dropping prose around the array, as in
    // "Here you go: [...] Hope it helps."; when a bracket is missing or they are reversed, as in
    // "] nothing here [", the whole reply is tried.
    auto open = reply.find('[');
    auto close = reply.rfind(']');
    std::string_view candidate = reply;
    if (open != std::string_view::npos && close != std::string_view::npos && close >= open)
        candidate = reply.substr(open, close - open + 1);
    // A successful parse returns at once even when the array is empty, so "[]" means no
    // corrections and the fallbacks are not tried.
    auto array = read_array(candidate);
    if (array) {
        logging::info(kModule, "Parsed {} cleaned segments from LLM response", array->size());
        return std::move(*array);
    }

    // Second reading: each trimmed line that starts with '{' and parses as an object is read as a
    // segment; a line that fails is skipped alone rather than failing the reading, and trimming
    // removes a "\r" before "\n".
    std::vector<CleanedSegment> lines;
    size_t begin = 0;
    // begin can equal reply.size() after a trailing newline, giving one last empty line; the loop
    // actually ends through the npos break below.
    while (begin <= reply.size()) {
        auto end = reply.find('\n', begin);
        auto line = utils::trim(reply.substr(
            begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (line.starts_with('{')) {
            if (auto parsed = json::parse_strict(line); parsed && parsed->is_object()) {
                if (auto segment = read_segment(*parsed)) lines.push_back(std::move(*segment));
            }
        }
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    if (!lines.empty()) {
        logging::info(kModule, "Parsed {} cleaned segments from NDJSON fallback", lines.size());
        return lines;
    }

    // Third reading: "[digits] text" with an optional opening quote. The greedy .+ runs to the end
    // of the line, since RE2's dot excludes newline by default, so any closing quote lands inside
    // the text and is removed by hand below.
    static const RE2 numbered("\\[(\\p{Nd}+)\\]\\s*\"?(.+)\"?");
    std::vector<CleanedSegment> simple;
    re2::StringPiece input(reply.data(), reply.size());
    std::string digits, text;
    // FindAndConsume moves input past each match, so every "[n]" in the reply is collected in
    // order, even one that appears mid-line.
    while (RE2::FindAndConsume(&input, numbered, &digits, &text)) {
        uint64_t index = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        // \p{Nd} admits any decimal digit but from_chars reads only ASCII digits, so a run of
        // other digits, or one that overflows uint64_t, is skipped instead of giving a wrong
        // index.
        if (ec != std::errc() || ptr != digits.data() + digits.size()) continue;
        std::string cleaned = utils::trim(text);
        if (cleaned.ends_with('"')) cleaned.pop_back();
        if (cleaned.empty()) continue;
        simple.push_back({index, std::move(cleaned)});
    }
    if (!simple.empty()) {
        logging::info(kModule, "Parsed {} cleaned segments from simple format fallback",
                      simple.size());
        return simple;
    }
    // Only the array reading's error is logged, as the primary format; the reply is cut to 500
    // code points for the log.
    logging::warn(kModule, "Failed to parse cleaning response as JSON (raw text preserved): {}",
                  array.error());
    logging::error(kModule, "Response was: {}", prefix_chars(reply, 500));
    return {};
}

runtime::Task<std::vector<CleanedSegment>> clean_batch(summary::ModelClient client,
                                                       std::vector<SegmentInput> segments,
                                                       BatchOptions options) {
    // Returns before any prompt is built, so an empty batch never reaches the model.
    if (segments.empty()) co_return std::vector<CleanedSegment>{};
    // The "ko" code skips the model entirely and returns no corrections, so Korean segments keep
    // their raw text.
    if (options.language == "ko") {
        logging::info(kModule,
                      "Skipping LLM cleaning for Korean — Korean Whisper output is already clean");
        co_return std::vector<CleanedSegment>{};
    }
    // A caller-supplied system prompt replaces the built-in one even when it is an empty string;
    // only nullopt falls back to system_prompt_for.
    std::string system = options.system_prompt
                             ? *options.system_prompt
                             : std::string(prompts::system_prompt_for(options.language));
    std::vector<std::pair<uint64_t, std::string>> numbered;
    for (const auto& segment : segments) numbered.emplace_back(segment.index, segment.text);
    std::string user =
        prompts::build_user_prompt(numbered, options.dictionary, options.prior_context);
    logging::info(kModule, "Cleaning batch of {} segments with Tessalune LLM (language: {})",
                  segments.size(), options.language ? *options.language : "None");
    // client is taken by value, so this timeout changes only this call's copy.
    client.options.timeout = std::chrono::seconds(30);
    summary::ModelSettings settings{summary::llm_client::LLMProvider::TessaluneLLM,
                                    options.model_name, ""};
    auto reply =
        co_await summary::call_model(client, settings, std::move(system), std::move(user), 0.0);
    if (!reply) {
        logging::warn(kModule, "Transcript cleaning batch failed (raw text preserved): {}",
                      reply.error());
        co_return std::vector<CleanedSegment>{};
    }
    // The filter drops corrections that fail its checks, so the result is a subset of what the
    // parser read from the reply.
    co_return filter_cleaned_segments(parse_cleaning_response(*reply), segments);
}

}  // namespace transcript_cleaning
