/*
 * Tests the GGUF tokenizer end to end: fixture vocabularies are loaded through GgufFile and
 * Tokenizer::from_gguf and their tokenisations compared with stored vectors, WordPiece word
 * splitting and special-token handling are checked on fixed cases, and a small byte-level BPE
 * vocabulary is built in memory with GgufWriter to check end-of-generation sets and token kinds.
 * Tests whose fixture files are absent skip instead of failing. The helpers read a file whole,
 * split it on a separator and load a tokenizer, reporting a load failure through a non-fatal
 * expectation plus a null result.
 */
#include "ml/gguf/tokenizer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "ml/gguf/gguf_file.h"
#include "ml/gguf/gguf_writer.h"
#include "ml/gguf/wordpiece.h"
#include "testing/test_paths.h"

namespace ml::gguf {
namespace {

std::filesystem::path gguf_dir() {
    return testing_support::fixtures_dir() / "gguf";
}

// Binary mode keeps the bytes exactly, so carriage returns or invalid UTF-8 in the vectors reach
// the tokenizer unchanged.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns the pieces before each separator; any text after the last one is dropped, so "a\nb\n" on
// "\n" gives {"a", "b"} while "a\nb" gives only {"a"}, and the fixture files must end with the
// separator.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t pos = 0;
    for (size_t hit; (hit = text.find(separator, pos)) != std::string::npos;
         pos = hit + separator.size())
        parts.push_back(text.substr(pos, hit - pos));
    return parts;  // the empty piece after the last separator is dropped
}

std::unique_ptr<Tokenizer> load(const std::filesystem::path& path) {
    auto file = GgufFile::open(path);
    // EXPECT rather than ASSERT because ASSERT can only be used in functions returning void; the
    // failure is recorded and nullptr returned for the caller's ASSERT_TRUE.
    EXPECT_TRUE(file) << file.error();
    if (!file) return nullptr;
    auto tokenizer = Tokenizer::from_gguf(**file);
    EXPECT_TRUE(tokenizer) << tokenizer.error();
    return tokenizer ? std::move(*tokenizer) : nullptr;
}

// Every upstream and reduced vocabulary with its test vectors (add_special and parse_special off).
TEST(Tokenizer, VocabularyVectorsMatchExactly) {
    if (!std::filesystem::exists(gguf_dir() / "vocab"))
        GTEST_SKIP() << "fixtures absent: " << gguf_dir();
    const std::vector<std::string> files{"ggml-vocab-gpt-2",
                                         "ggml-vocab-llama-spm",
                                         "ggml-vocab-phi-3",
                                         "ggml-vocab-bert-bge",
                                         "ggml-vocab-deepseek-coder",
                                         "ggml-vocab-mpt",
                                         "ggml-vocab-refact",
                                         "ggml-vocab-starcoder",
                                         "tiny-spm-llama",
                                         "tiny-bpe-qwen2",
                                         "tiny-bpe-tekken"};
    for (const auto& name : files) {
        SCOPED_TRACE(name);
        auto base = gguf_dir() / "vocab" / (name + ".gguf");
        auto tokenizer = load(base);
        ASSERT_TRUE(tokenizer);
        // Input cases are separated by a marker line; outputs are one line per case, each id
        // preceded by a space, which is how got is built below.
        auto inputs = split(read_text(base.string() + ".inp"), "\n__ggml_vocab_test__\n");
        auto outputs = split(read_text(base.string() + ".out"), "\n");
        ASSERT_EQ(inputs.size(), outputs.size());
        // A floor on the case count makes a truncated or empty fixture fail rather than pass with
        // nothing compared.
        ASSERT_GE(inputs.size(), 46u);
        int failures = 0;
        for (size_t i = 0; i < inputs.size(); ++i) {
            std::string got;
            for (TokenId id : tokenizer->tokenize(inputs[i])) got += " " + std::to_string(id);
            // Every mismatch is counted, but only the first five are reported, so a badly wrong
            // vocabulary does not flood the log.
            if (got != outputs[i] && failures++ < 5)
                ADD_FAILURE() << "case " << i << " '" << inputs[i] << "'\n got:" << got
                              << "\nwant:" << outputs[i];
        }
        EXPECT_EQ(failures, 0);
    }
}

// The models' own vocabularies in all four modes, and detokenisation back to the text.
TEST(Tokenizer, ModelVocabulariesInEveryMode) {
    for (const char* model : {"tiny-llama-f32", "tiny-qwen2-f32"}) {
        SCOPED_TRACE(model);
        auto path = gguf_dir() / (std::string(model) + ".gguf");
        // GTEST_SKIP returns from the whole test, so a missing second model skips after the first
        // has already been checked.
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture absent: " << path;
        auto tokenizer = load(path);
        ASSERT_TRUE(tokenizer);
        auto expected =
            nlohmann::json::parse(read_text(gguf_dir() / (std::string(model) + ".tokens.json")));
        std::vector<TokenId> eog = tokenizer->end_of_generation();
        // Sorted so the comparison does not depend on the order end_of_generation returns.
        std::sort(eog.begin(), eog.end());
        const std::vector<TokenId> want_eog = std::string(model) == "tiny-llama-f32"
                                                  ? std::vector<TokenId>{2}
                                                  : std::vector<TokenId>{2045, 2047};
        EXPECT_EQ(eog, want_eog);
        for (const auto& c : expected["cases"]) {
            const std::string text = c["text"];
            SCOPED_TRACE(text);
            // Each case holds the expected ids for all four combinations of add_special and
            // parse_special, plus the detokenised plain ids.
            EXPECT_EQ(tokenizer->tokenize(text), c["plain"].get<std::vector<TokenId>>());
            EXPECT_EQ(tokenizer->tokenize(text, {.add_special = true}),
                      c["add_special"].get<std::vector<TokenId>>());
            EXPECT_EQ(tokenizer->tokenize(text, {.parse_special = true}),
                      c["parse_special"].get<std::vector<TokenId>>());
            EXPECT_EQ(tokenizer->tokenize(text, {.add_special = true, .parse_special = true}),
                      c["add_special_parse_special"].get<std::vector<TokenId>>());
            auto plain = c["plain"].get<std::vector<TokenId>>();
            EXPECT_EQ(tokenizer->detokenize(plain), c["detokenize_plain"].get<std::string>());
        }
    }
}

// Pre-tokenization cases the upstream vectors leave out.
TEST(WordPiece, WordsAreCleanedFoldedAndSplit) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // The NUL case gives its length, 9 bytes (a, \001, b, three for U+200D, c, NUL, d), because
    // constructing from the literal alone would stop at the NUL.
    const Case cases[] = {
        {"Hello,World!", {"hello", ",", "world", "!"}},
        {"ÅNGSTRÖM café", {"angstrom", "cafe"}},  // precomposed accents
        {"e\u0301té", {"ete"}},                   // a combining accent too
        {"İstanbul", {"istanbul"}},               // the dotted capital I loses its dot
        // Controls, format characters and NUL vanish without splitting the word.
        {std::string("a\001b\u200dc\000d", 9), {"abcd"}},
        {"a\tb\nc\rd\u3000e", {"a", "b", "c", "d", "e"}},  // incl. the ideographic space
        {"$5+3^x", {"$", "5", "+", "3", "^", "x"}},        // ASCII symbols split like punctuation
        {"a～b €9", {"a～b", "€9"}},                       // other symbols do not
        {"我想go", {"我", "想", "go"}},
        {"한국", {"\u1112\u1161\u11ab\u1100\u116e\u11a8"}},  // Hangul: one word of jamo
        {"ok\xff\x80go", {"okgo"}},                          // invalid UTF-8 dropped
        {" \t\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wordpiece_words(c.text), c.words);
    }
}

// [CLS] and [SEP] frame a text only with add_special; their texts are ids only when parsed;
// an unmatched word is one [UNK] however many pieces matched before the failure.
TEST(WordPiece, SpecialTokensAndUnknownWords) {
    auto path = gguf_dir() / "vocab" / "ggml-vocab-bert-bge.gguf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture absent: " << path;
    auto tokenizer = load(path);
    ASSERT_TRUE(tokenizer);
    EXPECT_EQ(tokenizer->model(), Tokenizer::Model::WordPiece);
    const TokenId cls = 101, sep = 102, unk = 100, hello = 7592, world = 2088;
    EXPECT_EQ(tokenizer->tokenize("Hello world", {.add_special = true}),
              (std::vector<TokenId>{cls, hello, world, sep}));
    EXPECT_EQ(tokenizer->tokenize("[CLS]hello", {.parse_special = true}),
              (std::vector<TokenId>{cls, hello}));
    // Without parse_special the text "[CLS]" is ordinary text and splits into four normal pieces.
    EXPECT_EQ(tokenizer->tokenize("[CLS]"), (std::vector<TokenId>{1031, 18856, 2015, 1033}));
    // The emoji does not split from hello, and no piece covers it, so the whole word becomes one
    // [UNK] rather than hello plus [UNK].
    EXPECT_EQ(tokenizer->tokenize("hello\xf0\x9f\xa6\x99 world"),
              (std::vector<TokenId>{unk, world}));
    // The round trip shows the cleaning: the ü loses its accent, the capital is lowered and the
    // comma became a word of its own.
    EXPECT_EQ(tokenizer->detokenize(tokenizer->tokenize("F\xc3\xbchrer, hello")), "fuhrer , hello");
}

TEST(Tokenizer, InvalidUtf8AndUnknownPreTokenizer) {
    auto path = gguf_dir() / "vocab" / "tiny-bpe-qwen2.gguf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture absent: " << path;
    auto tokenizer = load(path);
    ASSERT_TRUE(tokenizer);
    // Stray continuation and truncated lead bytes still round-trip byte for byte.
    const std::string text = "ok \x80\xff and \xe6\x97";
    EXPECT_EQ(tokenizer->detokenize(tokenizer->tokenize(text)), text);
    EXPECT_EQ(PreTokenizer::create("no-such").error(), "pre-tokenizer: unknown type 'no-such'");
}

// A byte-level BPE vocabulary laid out as converted Qwen2.5 files are: generation also ends at
// the fill-in-the-middle padding and separator tokens, found by their text among special tokens.
TEST(Tokenizer, EndOfGenerationAndTokenKindsOfAByteLevelVocabulary) {
    const std::vector<std::string> texts{"a",
                                         "b",
                                         "<|endoftext|>",
                                         "<|im_start|>",
                                         "<|im_end|>",
                                         "<|fim_pad|>",
                                         "<|fim_prefix|>",
                                         "<|repo_name|>",
                                         "<|file_sep|>",
                                         "<tool_call>",
                                         "<unused0>",
                                         "<EOT>"};
    // Token type per text: 1 for a, b and <EOT>, 3 for the <|...|> tokens, 4 for <tool_call>, 5
    // for <unused0>; the kind() checks below read these as Normal, Control, UserDefined and
    // Unused.
    const std::vector<int32_t> kinds{1, 1, 3, 3, 3, 3, 3, 3, 3, 4, 5, 1};
    struct Case {
        const char* what;
        std::optional<uint32_t> declared_eot;
        TokenId want_eot;
        std::vector<TokenId> want_eog;
    } cases[] = {
        // "<EOT>" is a normal token here, so its text does not count.
        {"end of turn found by text", std::nullopt, 4, {2, 4, 5, 7, 8}},
        {"end of turn declared", 3, 3, {2, 3, 4, 5, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GgufWriter w;
        w.add_string("tokenizer.ggml.model", "gpt2");
        w.add_string("tokenizer.ggml.pre", "qwen2");
        w.add_string_array("tokenizer.ggml.tokens", texts);
        w.add_int32_array("tokenizer.ggml.token_type", kinds);
        // One merge rule in the "left right" form that merge_rank looks up.
        const std::vector<std::string> merges{"a b"};
        w.add_string_array("tokenizer.ggml.merges", merges);
        w.add_uint32("tokenizer.ggml.eos_token_id", 2);
        if (c.declared_eot) w.add_uint32("tokenizer.ggml.eot_token_id", *c.declared_eot);
        // The file is built in memory and parsed back, so this test needs no fixture.
        const auto bytes = w.bytes();
        auto file = GgufFile::from_memory(bytes);
        ASSERT_TRUE(file) << file.error();
        auto tokenizer = Tokenizer::from_gguf(**file);
        ASSERT_TRUE(tokenizer) << tokenizer.error();
        const Tokenizer& t = **tokenizer;

        EXPECT_EQ(t.eot(), c.want_eot);
        // With eos 2, case one finds end of turn 4 (<|im_end|>) and adds 5, 7 and 8 (<|fim_pad|>,
        // <|repo_name|>, <|file_sep|>); case two adds the declared 3 while 4 stays. 6
        // (<|fim_prefix|>) is in neither.
        std::vector<TokenId> eog = t.end_of_generation();
        std::sort(eog.begin(), eog.end());
        EXPECT_EQ(eog, c.want_eog);
        // is_end_of_generation must agree with the set for every id, not only the ones listed.
        for (TokenId id = 0; id < static_cast<TokenId>(texts.size()); ++id)
            EXPECT_EQ(t.is_end_of_generation(id),
                      std::find(c.want_eog.begin(), c.want_eog.end(), id) != c.want_eog.end())
                << texts[static_cast<size_t>(id)];
        EXPECT_EQ(t.kind(0), TokenKind::Normal);
        EXPECT_EQ(t.kind(5), TokenKind::Control);
        EXPECT_EQ(t.kind(9), TokenKind::UserDefined);
        EXPECT_EQ(t.kind(10), TokenKind::Unused);
    }
}

}  // namespace
}  // namespace ml::gguf
