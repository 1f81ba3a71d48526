/*
 * Tests the tokenizer end to end and by component. The parity test writes two tokenizer files
 * built on a synthetic BERT vocabulary and encodes a set of texts with the @huggingface/tokenizers
 * package through a node script. It then requires Tokenizer to produce the same ids, attention
 * masks and type ids. The other tests build small files in memory and check each normalizer and
 * pre-tokenizer, the added-token flags, offsets into the input, truncation and padding to the
 * left, the error texts for refused files, and bert_words.
 */
#include "ml/tokenizers/tokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ml/tokenizers/wordpiece.h"
#include "testing/python_fixture.h"
#include "testing/test_paths.h"

namespace ml::tokenizers {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// A BERT-style vocabulary: specials, punctuation, digits and letters with their continuation
// pieces, a few hundred words and suffixes, and some CJK ideographs.
json bert_vocab(const std::string& prefix) {
    // The specials come first, so they get ids 0 to 4, the same ids added_token gives them in
    // bert_file.
    std::vector<std::string> tokens = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"};
    // Every printable ASCII char that is not a letter or digit becomes a one-char token.
    for (char c = 33; c < 127; ++c)
        if (!std::isalnum(static_cast<unsigned char>(c))) tokens.emplace_back(1, c);
    for (const char* p : {"«", "»", "“", "”", "¿", "—", "…"}) tokens.emplace_back(p);
    // Each digit and letter appears both as a word start and with the prefix as a continuation, so
    // a word of ASCII letters and digits can always fall back to single chars instead of [UNK].
    for (char c = '0'; c <= '9'; ++c) {
        tokens.emplace_back(1, c);
        tokens.push_back(prefix + c);
    }
    for (char c = 'a'; c <= 'z'; ++c) {
        tokens.emplace_back(1, c);
        tokens.push_back(prefix + c);
    }
    const char* words[] = {
        "the",     "a",        "meeting", "budget",   "review",   "what",     "next",    "s",
        "q3",      "cafe",     "resume",  "naive",    "angstrom", "hello",    "world",   "really",
        "quoted",  "smart",    "que",     "tab",      "here",     "new",      "line",    "ctl",
        "zero",    "soft",     "un",      "believ",   "walk",     "talk",     "is",      "special",
        "upper",   "lower",    "mixed",   "istanbul", "plan",     "team",     "sales",   "call",
        "notes",   "action",   "item",    "items",    "we",       "will",     "ship",    "friday",
        "monday",  "report",   "draft",   "email",    "send",     "to",       "and",     "of",
        "in",      "on",       "for",     "with",     "about",    "project",  "launch",  "date",
        "risk",    "owner",    "follow",  "up",       "customer", "feedback", "product", "design",
        "roadmap", "quarter",  "revenue", "cost",     "hiring",   "office",   "remote",  "policy",
        "summary", "question", "answer",  "decision", "agenda",   "minutes",  "speaker", "one",
        "two",     "three",    "four",    "five",     "first",    "second",   "last",    "time",
    };
    for (const char* w : words) tokens.emplace_back(w);
    // "s" and "ly" repeat entries already present; the contains check below drops repeats, so ids
    // stay consecutive.
    for (const char* s : {"s", "ing", "ed", "er", "ly", "able", "tion", "ment", "ness", "ab", "iev",
                          "ably", "e", "ly"})
        tokens.push_back(prefix + s);
    for (const char* c : {"会", "议", "记", "录", "東", "京", "在"}) tokens.emplace_back(c);
    json vocab = json::object();
    for (const std::string& t : tokens)
        if (!vocab.contains(t)) vocab[t] = vocab.size();
    return vocab;
}

// A special token with every flag false, so it matches only in the raw text, exactly as written,
// wherever it occurs.
json added_token(int id, const std::string& content) {
    return {{"id", id},        {"content", content},  {"single_word", false}, {"lstrip", false},
            {"rstrip", false}, {"normalized", false}, {"special", true}};
}

// Takes `base` by value and applies a JSON merge patch, so each case overrides only the keys it
// names.
json patched(json base, const json& patch) {
    base.merge_patch(patch);
    return base;
}

// A lowercasing BERT setup: BertNormalizer, BertPreTokenizer, the template [CLS] sequence [SEP]
// with ids 2 and 3 taken from special_tokens, and a WordPiece model using the given continuation
// prefix. Keys such as version, decoder and pair are never read by Tokenizer::Impl::load.
json bert_file(const std::string& prefix) {
    return {
        {"version", "1.0"},
        {"truncation", nullptr},
        {"padding", nullptr},
        {"added_tokens",
         {added_token(0, "[PAD]"), added_token(1, "[UNK]"), added_token(2, "[CLS]"),
          added_token(3, "[SEP]"), added_token(4, "[MASK]")}},
        {"normalizer",
         {{"type", "BertNormalizer"},
          {"clean_text", true},
          {"handle_chinese_chars", true},
          {"strip_accents", nullptr},
          {"lowercase", true}}},
        {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
        {"post_processor",
         {{"type", "TemplateProcessing"},
          {"single",
           {{{"SpecialToken", {{"id", "[CLS]"}, {"type_id", 0}}}},
            {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
            {{"SpecialToken", {{"id", "[SEP]"}, {"type_id", 0}}}}}},
          {"pair", json::array()},
          {"special_tokens",
           {{"[CLS]", {{"id", "[CLS]"}, {"ids", {2}}, {"tokens", {"[CLS]"}}}},
            {"[SEP]", {{"id", "[SEP]"}, {"ids", {3}}, {"tokens", {"[SEP]"}}}}}}}},
        {"decoder", nullptr},
        {"model",
         {{"type", "WordPiece"},
          {"unk_token", "[UNK]"},
          {"continuing_subword_prefix", prefix},
          {"max_input_chars_per_word", 100},
          {"vocab", bert_vocab(prefix)}}},
    };
}

// The second file: another prefix, BERT's post-processor, truncation to 16, fixed padding.
json truncating_file() {
    // Truncation to 16, minus the two specials, leaves 14 text tokens, and fixed padding to 16
    // makes every encoding exactly 16 long, so both cutting and padding are compared. strategy,
    // stride and pad_token are not read by this loader.
    json file = bert_file("@@");
    file["post_processor"] = {
        {"type", "BertProcessing"}, {"sep", {"[SEP]", 3}}, {"cls", {"[CLS]", 2}}};
    file["truncation"] = {
        {"direction", "Right"}, {"max_length", 16}, {"strategy", "LongestFirst"}, {"stride", 0}};
    file["padding"] = {{"strategy", {{"Fixed", 16}}},
                       {"direction", "Right"},
                       {"pad_to_multiple_of", nullptr},
                       {"pad_id", 0},
                       {"pad_type_id", 0},
                       {"pad_token", "[PAD]"}};
    return file;
}

// Covers punctuation, accents, CJK ideographs, whitespace and escaped control bytes, added tokens
// inside running text, mixed case, numbers, empty and blank input, and a long sentence the second
// file must truncate. The 101 and 100 'a' words sit on either side of max_input_chars_per_word:
// the first becomes one [UNK], the second is split.
const std::vector<std::string>& parity_texts() {
    static const std::vector<std::string> texts = {
        "Q3 budget-review: what's next?",
        "Café résumé naïve Ångström",
        "会议记录在東京 meeting",
        "Hello, world!!! (really?) «quoted» “smart” ¿qué?",
        "tab\there\nnew\rline\x01"
        "ctl\xe2\x80\x8bzero\xc2\xad"
        "soft",
        std::string(101, 'a') + " next",
        std::string(100, 'a') + " next",
        "unbelievably walking talked",
        "[MASK] is [CLS]special [SEP]",
        "UPPER lower MiXeD",
        "İstanbul ✓ meeting",
        "3.5 1,126 2026",
        "",
        "   \t  ",
        "The team will ship the roadmap on Friday and send the summary email to the customer "
        "about the launch date, the revenue risk and the hiring policy of the remote office.",
    };
    return texts;
}

void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Fails at once when the node package is missing. For each file it writes tokenizer.json, has
// encode.mjs write the reference encodings to expected.json, loads the same file with from_file,
// and compares ids, attention mask and type ids per text; offsets are not compared. The traced
// prefix tells the two files apart.
TEST(TokenizerParity, MatchesTheReferenceLibraryOnBothFiles) {
    const auto tool_dir = testing_support::source_dir() / "tests" / "tokenizers";
    ASSERT_TRUE(std::filesystem::exists(tool_dir / "node_modules" / "@huggingface" / "tokenizers"))
        << "the reference tokenizer is not installed: run scripts/install-deps";
    testing_support::TempDir dir;
    write(dir.path() / "texts.json", json(parity_texts()).dump());
    for (const json& file : {bert_file("##"), truncating_file()}) {
        SCOPED_TRACE(file["model"]["continuing_subword_prefix"].get<std::string>());
        write(dir.path() / "tokenizer.json", file.dump());
        const std::string command =
            "node " + testing_support::shell_quote(tool_dir / "encode.mjs") + " " +
            testing_support::shell_quote(dir.path() / "tokenizer.json") + " " +
            testing_support::shell_quote(dir.path() / "texts.json") + " " +
            testing_support::shell_quote(dir.path() / "expected.json");
        // A non-zero exit from the script stops this file before expected.json is read.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(dir.path() / "expected.json");
        const json expected = json::parse(in);

        auto tokenizer = Tokenizer::from_file(dir.path() / "tokenizer.json");
        ASSERT_TRUE(tokenizer) << tokenizer.error();
        // Guards the indexing into `expected` below.
        ASSERT_EQ(expected.size(), parity_texts().size());
        for (size_t i = 0; i < parity_texts().size(); ++i) {
            SCOPED_TRACE(parity_texts()[i]);
            const Encoding e = tokenizer->encode(parity_texts()[i]);
            EXPECT_EQ(e.ids, expected[i]["ids"].get<std::vector<int64_t>>());
            EXPECT_EQ(e.attention_mask, expected[i]["attention_mask"].get<std::vector<int64_t>>());
            EXPECT_EQ(e.type_ids, expected[i]["type_ids"].get<std::vector<int64_t>>());
        }
    }
}

// Token texts of an encoding, for the component cases.
std::vector<std::string> texts_of(const json& vocab, const Encoding& e) {
    std::map<int64_t, std::string> names;
    for (auto it = vocab.begin(); it != vocab.end(); ++it) names[it.value()] = it.key();
    std::vector<std::string> out;
    for (int64_t id : e.ids) out.push_back(names.count(id) ? names[id] : "#" + std::to_string(id));
    return out;
}

// `vocab` lists the tokens the case adds after [UNK], and `tokens` lists the texts encode must
// return.
struct ComponentCase {
    const char* name;
    json normalizer;
    json pre_tokenizer;
    std::vector<std::string> vocab;
    std::string text;
    std::vector<std::string> tokens;
};

// Each case builds a file with only a normalizer, a pre-tokenizer and a WordPiece model with the
// default "##" prefix, and no post-processor, so encode returns the text tokens alone. The
// vocabulary holds just the expected pieces, so a wrong cut shows up as [UNK] or as other pieces.
TEST(TokenizerComponents, NormalizersAndPreTokenizersCutAsTheFileSays) {
    const json split_ws = {{"type", "WhitespaceSplit"}};
    const std::vector<ComponentCase> cases = {
        {"Whitespace keeps word runs and symbol runs",
         nullptr,
         {{"type", "Whitespace"}},
         {"hello", "!?", "wörld", "_x"},
         "hello!? wörld _x",
         {"hello", "!?", "wörld", "_x"}},
        {"WhitespaceSplit cuts at Unicode whitespace only",
         nullptr,
         split_ws,
         {"a,b", "c"},
         "a,b\xe3\x80\x80"
         "c",
         {"a,b", "c"}},
        {"Punctuation isolates each mark",
         nullptr,
         {{"type", "Punctuation"}},
         {"a", "!", "b"},
         "a!!b",
         {"a", "!", "!", "b"}},
        {"Punctuation merged with the previous piece",
         nullptr,
         {{"type", "Punctuation"}, {"behavior", "MergedWithPrevious"}},
         {"a!", "b!", "c"},
         "a!b!c",
         {"a!", "b!", "c"}},
        {"Punctuation merged with the next piece",
         nullptr,
         {{"type", "Punctuation"}, {"behavior", "MergedWithNext"}},
         {"a", "!b", "!c"},
         "a!b!c",
         {"a", "!b", "!c"}},
        {"Punctuation contiguous",
         nullptr,
         {{"type", "Punctuation"}, {"behavior", "Contiguous"}},
         {"a", "?!", "b"},
         "a?!b",
         {"a", "?!", "b"}},
        {"Punctuation removed",
         nullptr,
         {{"type", "Punctuation"}, {"behavior", "Removed"}},
         {"a", "b"},
         "a,b",
         {"a", "b"}},
        {"Digits in runs",
         nullptr,
         {{"type", "Digits"}, {"individual_digits", false}},
         {"q", "2026", "x"},
         "q2026x",
         {"q", "2026", "x"}},
        {"Digits one by one",
         nullptr,
         {{"type", "Digits"}, {"individual_digits", true}},
         {"2", "0", "6"},
         "206",
         {"2", "0", "6"}},
        {"Sequence of pre-tokenizers",
         nullptr,
         {{"type", "Sequence"},
          {"pretokenizers", {split_ws, {{"type", "Digits"}, {"individual_digits", true}}}}},
         {"q", "3", "x"},
         "q3 x",
         {"q", "3", "x"}},
        {"NFKC folds compatibility forms",
         {{"type", "NFKC"}},
         split_ws,
         {"fi", "2"},
         "\xef\xac\x81 \xc2\xb2",
         {"fi", "2"}},
        {"NFD then StripAccents",
         {{"type", "Sequence"}, {"normalizers", {{{"type", "NFD"}}, {{"type", "StripAccents"}}}}},
         split_ws,
         {"cafe"},
         "café",
         {"cafe"}},
        {"NFC composes", {{"type", "NFC"}}, split_ws, {"café"}, "cafe\xcc\x81", {"café"}},
        {"Lowercase", {{"type", "Lowercase"}}, split_ws, {"ab"}, "AB", {"ab"}},
        {"Strip on the left only",
         {{"type", "Strip"}, {"strip_left", true}, {"strip_right", false}},
         nullptr,
         {"x "},
         "  x ",
         {"x "}},
        {"Replace a literal",
         {{"type", "Replace"}, {"pattern", {{"String", "--"}}}, {"content", " "}},
         split_ws,
         {"a", "b"},
         "a--b",
         {"a", "b"}},
        {"Replace a regular expression",
         {{"type", "Replace"}, {"pattern", {{"Regex", "[0-9]+"}}}, {"content", "#"}},
         split_ws,
         {"a#b"},
         "a123b",
         {"a#b"}},
        {"BertNormalizer keeps accents and case when told",
         {{"type", "BertNormalizer"}, {"lowercase", false}, {"strip_accents", false}},
         split_ws,
         {"Café", "会", "x"},
         "Café 会x",
         {"Café", "会", "x"}},
    };
    for (const ComponentCase& c : cases) {
        SCOPED_TRACE(c.name);
        json vocab = json::object();
        // [UNK] is id 0, and the listed tokens follow from 1 in order.
        vocab["[UNK]"] = 0;
        for (const std::string& v : c.vocab) vocab[v] = vocab.size();
        json file = {{"normalizer", c.normalizer},
                     {"pre_tokenizer", c.pre_tokenizer},
                     {"model", {{"type", "WordPiece"}, {"vocab", vocab}}}};
        auto tokenizer = Tokenizer::from_json(file.dump());
        ASSERT_TRUE(tokenizer) << tokenizer.error();
        EXPECT_EQ(texts_of(vocab, tokenizer->encode(c.text)), c.tokens);
    }
}

// Each case loads one added token "<X>" with id 9, a Lowercase normalizer, WhitespaceSplit, and a
// vocabulary that holds "<x>" but not "<X>". Where the token is refused, the text is normalized
// and encoded as plain text, and the expected result is [UNK] (id 0) alone.
TEST(TokenizerAddedTokens, FlagsDecideWhereTheyMatch) {
    json vocab = {{"[UNK]", 0}, {"a", 1}, {"b", 2}, {"<x>", 3}, {"ab", 4}, {"##b", 5}};
    auto file_with = [&](json token) {
        return json{{"added_tokens", {token}},
                    {"normalizer", {{"type", "Lowercase"}}},
                    {"pre_tokenizer", {{"type", "WhitespaceSplit"}}},
                    {"model", {{"type", "WordPiece"}, {"vocab", vocab}}}};
    };
    struct Case {
        const char* name;
        json token;
        std::string text;
        std::vector<int64_t> ids;
    };
    // The content is upper case, so lower-cased text can match it only once the token itself is
    // normalized.
    const json plain = added_token(9, "<X>");
    const std::vector<Case> cases = {
        {"matched before normalisation, exact case", plain, "a<X>b", {1, 9, 2}},
        {"not matched once lower-cased", plain, "a<x>b", {0}},
        {"single_word refuses a match inside a word",
         patched(plain, {{"single_word", true}}),
         "a<X>b",
         {0}},
        {"single_word takes a lone word",
         patched(plain, {{"single_word", true}}),
         "a <X> b",
         {1, 9, 2}},
        {"normalized token matches the lower-cased text",
         patched(plain, {{"normalized", true}, {"special", false}}),
         "A<X>B",
         {1, 9, 2}},
        {"lstrip and rstrip take the blanks beside it",
         patched(plain, {{"lstrip", true}, {"rstrip", true}}),
         "ab <X>  b",
         {4, 9, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tokenizer = Tokenizer::from_json(file_with(c.token).dump());
        ASSERT_TRUE(tokenizer) << tokenizer.error();
        EXPECT_EQ(tokenizer->encode(c.text).ids, c.ids);
    }
    // The stripped blanks belong to the added token: its offsets run from byte 2 to byte 8, and
    // "b" starts at byte 8.
    auto stripped = Tokenizer::from_json(
        file_with(patched(plain, {{"lstrip", true}, {"rstrip", true}})).dump());
    ASSERT_TRUE(stripped);
    const Encoding e = stripped->encode("ab <X>  b");
    EXPECT_THAT(e.offsets,
                ElementsAre(std::pair<size_t, size_t>{0, 2}, std::pair<size_t, size_t>{2, 8},
                            std::pair<size_t, size_t>{8, 9}));
}

TEST(TokenizerOffsets, PointIntoTheOriginalText) {
    auto tokenizer = Tokenizer::from_json(bert_file("##").dump());
    ASSERT_TRUE(tokenizer) << tokenizer.error();
    // "Café" is 5 bytes; its accent is stripped, its pieces still cover the original bytes.
    const Encoding e = tokenizer->encode("Café walking");
    // "walking" splits into "walk" (bytes 6 to 10) and "##ing" (10 to 13), and [CLS] and [SEP]
    // carry (0, 0).
    EXPECT_THAT(e.offsets,
                ElementsAre(std::pair<size_t, size_t>{0, 0}, std::pair<size_t, size_t>{0, 5},
                            std::pair<size_t, size_t>{6, 10}, std::pair<size_t, size_t>{10, 13},
                            std::pair<size_t, size_t>{0, 0}));
}

// With max_length 4 and two specials, Left truncation keeps "three four". BatchLongest sets a
// target of 4, which pad_to_multiple_of 8 raises to 8, so four pad entries go in front with id 0,
// mask 0 and pad_type_id 1.
TEST(TokenizerTruncationAndPadding, LeftDirectionsAndMultiples) {
    json file = bert_file("##");
    file["truncation"] = {{"max_length", 4}, {"direction", "Left"}};
    file["padding"] = {{"strategy", "BatchLongest"},
                       {"direction", "Left"},
                       {"pad_to_multiple_of", 8},
                       {"pad_id", 0},
                       {"pad_type_id", 1}};
    // Gives the [SEP] item type id 1, so the type ids tell it apart from the sequence and [CLS],
    // which stay 0.
    file["post_processor"]["single"][2]["SpecialToken"]["type_id"] = 1;
    auto tokenizer = Tokenizer::from_json(file.dump());
    ASSERT_TRUE(tokenizer) << tokenizer.error();
    // Dereferences without a check, so every name passed must be known; token_id returns an empty
    // optional otherwise.
    const auto id = [&](const char* t) { return *tokenizer->token_id(t); };
    const Encoding e = tokenizer->encode("one two three four");
    EXPECT_THAT(e.ids, ElementsAre(0, 0, 0, 0, id("[CLS]"), id("three"), id("four"), id("[SEP]")));
    EXPECT_THAT(e.attention_mask, ElementsAre(0, 0, 0, 0, 1, 1, 1, 1));
    EXPECT_THAT(e.type_ids, ElementsAre(1, 1, 1, 1, 0, 0, 0, 1));
}

// Each case must fail to load, with an error containing the given text. Each case either changes
// one section of a valid BERT file or passes limits that the file exceeds.
TEST(TokenizerErrors, RefusesWhatItDoesNotRead) {
    const json base = bert_file("##");
    struct Case {
        const char* name;
        std::string json_text;
        Limits limits;
        std::string message;
    };
    auto with = [&](const char* key, json value) {
        json f = base;
        f[key] = std::move(value);
        return f.dump();
    };
    Limits small_file;
    // The BERT file dumps to far more than 100 bytes.
    small_file.max_file_bytes = 100;
    Limits small_vocab;
    // The BERT vocabulary has far more than 10 entries, so load_model rejects it with "exceeds
    // 10".
    small_vocab.max_vocabulary = 10;
    // The nesting case is 100 opening brackets, beyond the default limit of 64, and is refused
    // before parsing; the not-JSON case is a cut-off object that the parser discards.
    const std::vector<Case> cases = {
        {"model",
         with("model", {{"type", "BPE"}, {"vocab", json::object()}}),
         {},
         "tokenizer: unsupported model BPE"},
        {"normalizer",
         with("normalizer", {{"type", "Precompiled"}}),
         {},
         "tokenizer: unsupported normalizer Precompiled"},
        {"nested normalizer",
         with("normalizer", {{"type", "Sequence"}, {"normalizers", {{{"type", "Nmt"}}}}}),
         {},
         "tokenizer: unsupported normalizer Nmt"},
        {"pre-tokenizer",
         with("pre_tokenizer", {{"type", "Metaspace"}}),
         {},
         "tokenizer: unsupported pre_tokenizer Metaspace"},
        {"post-processor",
         with("post_processor", {{"type", "RobertaProcessing"}}),
         {},
         "tokenizer: unsupported post_processor RobertaProcessing"},
        {"no unknown token",
         with("model", {{"type", "WordPiece"}, {"unk_token", "[UNK]"}, {"vocab", {{"a", 0}}}}),
         {},
         "the unknown token [UNK] is missing"},
        {"file size", base.dump(), small_file, "tokenizer: file too large"},
        {"vocabulary size", base.dump(), small_vocab, "exceeds 10"},
        {"nesting", std::string(100, '[') + std::string(100, ']'), {}, "nested deeper than 64"},
        {"not JSON", "{\"model\": ", {}, "not valid JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tokenizer = Tokenizer::from_json(c.json_text, c.limits);
        ASSERT_FALSE(tokenizer);
        EXPECT_THAT(tokenizer.error(), HasSubstr(c.message));
    }
    // file_size fails for a path that does not exist, which from_file reports as "cannot read".
    EXPECT_THAT(Tokenizer::from_file("/nonexistent/tokenizer.json").error(),
                HasSubstr("tokenizer: cannot read"));
}

// The expectation shows bert_words lowercasing and removing the accent, dropping the escaped
// bytes, isolating the comma, and making each CJK ideograph a word of its own.
TEST(BertWords, CleansAndSplitsAsBert) {
    EXPECT_THAT(bert_words("Héllo,\tWORLD\x01 会议 x\xff"),
                ElementsAre("hello", ",", "world", "会", "议", "x"));
}

}  // namespace
}  // namespace ml::tokenizers
