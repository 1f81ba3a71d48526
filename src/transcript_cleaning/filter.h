#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The checks a model's correction of a transcript segment must pass before it is kept: same
// writing system, similar length, the same numbers, no added negation, enough shared text.
// Pure functions; rejections are logged. Thread-safety: any thread.
namespace transcript_cleaning {

struct SegmentInput {
    uint64_t index = 0;
    std::string text;
};

struct CleanedSegment {
    uint64_t index = 0;
    std::string cleaned_text;
};

bool validate_script_preservation(std::string_view raw, std::string_view cleaned);
bool validate_number_preservation(std::string_view raw, std::string_view cleaned);
// Runs of Unicode decimal digits, left to right.
std::vector<std::string> extract_raw_numbers(std::string_view text);
// Digit runs with their separators and unit characters ("5万円", "1,000人").
std::vector<std::string> extract_numeric_expressions(std::string_view text);
// Without trailing "$", "€", "円", "ド", "ル".
std::string normalize_numeric_expr(std::string_view expression);
bool validate_no_added_negation(std::string_view raw, std::string_view cleaned);
// Jaccard index of the two texts' sets of adjacent character pairs; 1.0 when either text has
// fewer than two characters.
double char_bigram_similarity(std::string_view a, std::string_view b);

// The corrections that pass, in their order; one whose index names no segment is kept.
std::vector<CleanedSegment> filter_cleaned_segments(std::vector<CleanedSegment> cleaned,
                                                    const std::vector<SegmentInput>& segments);

}  // namespace transcript_cleaning
