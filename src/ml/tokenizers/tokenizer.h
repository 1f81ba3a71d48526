#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace ml::tokenizers {

// One encoded text, special tokens and padding included. Offsets are byte ranges of the
// encoded text; special and padding tokens have (0, 0).
struct Encoding {
    std::vector<int64_t> ids;
    std::vector<int64_t> attention_mask;
    std::vector<int64_t> type_ids;
    std::vector<std::pair<size_t, size_t>> offsets;
};

// Limits a tokenizer file is held to before anything is allocated for it.
struct Limits {
    size_t max_file_bytes = 64u << 20;
    size_t max_vocabulary = 1'000'000;
    size_t max_nesting = 64;
    size_t max_padded_length = 1u << 20;
};

// A tokenizer read from a `tokenizer.json` file: added tokens, normalizer, pre-tokenizer,
// WordPiece model, post-processor, truncation and padding as the file sets them.
// Immutable after creation; encode from any thread.
class Tokenizer {
public:
    ~Tokenizer();
    Tokenizer(Tokenizer&&) noexcept;
    Tokenizer& operator=(Tokenizer&&) noexcept;

    // Errors: "tokenizer: cannot read <path>: ...", "tokenizer: file too large (N bytes)",
    // "tokenizer: unsupported <section> <type>", "tokenizer: bad <section>: <cause>".
    [[nodiscard]] static Result<Tokenizer> from_file(const std::filesystem::path& path,
                                                     const Limits& limits = {});
    [[nodiscard]] static Result<Tokenizer> from_json(std::string_view json,
                                                     const Limits& limits = {});

    // `text` (UTF-8) with the special tokens of the post-processor.
    Encoding encode(std::string_view text) const;

    // The id of a vocabulary or added token.
    std::optional<int64_t> token_id(std::string_view token) const;

private:
    struct Impl;
    explicit Tokenizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ml::tokenizers
