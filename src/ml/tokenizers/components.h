#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ml/tokenizers/normalized_text.h"
#include "result.h"

// The normalizers and pre-tokenizers a tokenizer file names, built from its JSON sections.
// Immutable once built; any thread.
namespace ml::tokenizers {

class Normalizer {
public:
    virtual ~Normalizer() = default;
    virtual void apply(NormalizedText& text) const = 0;
};

class PreTokenizer {
public:
    virtual ~PreTokenizer() = default;
    // Splits each of `pieces` further; what a pre-tokenizer removes belongs to no piece.
    virtual void split(const NormalizedText& text, std::vector<Span>& pieces) const = 0;
};

// Errors: "tokenizer: unsupported normalizer <type>", "tokenizer: bad normalizer: <cause>".
[[nodiscard]] Result<std::unique_ptr<Normalizer>> make_normalizer(const nlohmann::json& value);
// Errors: "tokenizer: unsupported pre_tokenizer <type>", "tokenizer: bad pre_tokenizer: ...".
[[nodiscard]] Result<std::unique_ptr<PreTokenizer>> make_pre_tokenizer(const nlohmann::json& value);

// BERT's cleaning with every option on: controls dropped, whitespace made blanks, CJK
// ideographs padded with blanks, accents stripped, lower case.
void bert_normalize(NormalizedText& text);
// BERT's basic split: whitespace removed, each punctuation mark a piece of its own.
std::vector<Span> bert_pre_tokenize(const NormalizedText& text);

}  // namespace ml::tokenizers
