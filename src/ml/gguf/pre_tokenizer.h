#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace ml::gguf {

// Splits text into words for byte-level BPE with the regular expressions of a named
// pre-tokenizer (`tokenizer.ggml.pre`). Expressions apply in turn: each refines the pieces of
// the one before, and both the matches and the text between them become pieces.
// Thread-safety: immutable after creation; any thread.
class PreTokenizer {
public:
    ~PreTokenizer();
    PreTokenizer(PreTokenizer&&) noexcept;
    PreTokenizer& operator=(PreTokenizer&&) noexcept;

    // Errors: "pre-tokenizer: unknown type '<name>'", or a regex compile failure.
    [[nodiscard]] static Result<PreTokenizer> create(std::string_view name);

    // Whole-word vocabulary hits skip the merges for this pre-tokenizer.
    bool ignore_merges() const { return m_ignore_merges; }
    // Pieces of `text` in order; their concatenation is `text`. Invalid UTF-8 bytes become
    // pieces of their own.
    std::vector<std::string> split(std::string_view text) const;

private:
    struct Regex;
    PreTokenizer() = default;

    std::vector<std::unique_ptr<Regex>> m_regexes;
    bool m_ignore_merges = false;
};

}  // namespace ml::gguf
