#include "ml/whisper/model_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include "ml/whisper/context.h"
#include "ml/whisper/test_fixtures.h"
#include "ml/whisper/vocabulary.h"

namespace ml::whisper {
namespace {

void put_i32(std::vector<std::byte>& bytes, size_t offset, int32_t value) {
    std::memcpy(bytes.data() + offset, &value, 4);
}

// A file with the tiny model's header, 80 zero mel filters, no vocabulary and one f32
// tensor "x" of `dims`, followed by `data_bytes` zero bytes: about 64 KB.
std::vector<std::byte> crafted_file(std::vector<int32_t> dims, size_t data_bytes) {
    const int32_t hparams[] = {51865, 1500, 384, 6, 4, 448, 384, 6, 4, 80, 1};
    std::vector<int32_t> words = {static_cast<int32_t>(ModelFile::kMagic)};
    words.insert(words.end(), std::begin(hparams), std::end(hparams));
    words.insert(words.end(), {80, 201});   // filter shape
    words.resize(words.size() + 80 * 201);  // filters
    words.push_back(0);                     // vocabulary size
    words.insert(words.end(), {static_cast<int32_t>(dims.size()), 1, 0});
    words.insert(words.end(), dims.begin(), dims.end());
    std::vector<std::byte> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    bytes.push_back(std::byte{'x'});
    bytes.resize(bytes.size() + data_bytes);
    return bytes;
}

// Extents each within the file size whose product passes int64: refused, never wrapped.
TEST(ModelFile, CraftedTensorSizesAreRefused) {
    struct Case {
        std::vector<int32_t> dims;
        size_t data_bytes;
        const char* error;  // null: parses
    } cases[] = {
        {{4}, 16, nullptr},
        {{60000, 60000, 60000, 60000}, 0, "model file: tensor dimensions overflow"},
        {{60000, 60000, 60000, 1}, 0, "model file: tensor larger than the file"},
        {{64, 2}, 100, "model file: truncated at tensor x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error ? c.error : "valid");
        auto model = ModelFile::parse(crafted_file(c.dims, c.data_bytes));
        if (!c.error) {
            ASSERT_TRUE(model) << model.error();
            EXPECT_EQ((*model)->find("x")->size_bytes, 16);
            continue;
        }
        ASSERT_FALSE(model);
        EXPECT_EQ(model.error(), c.error);
    }
}

class ModelFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = testing::fixture_dir();
        if (!dir) GTEST_SKIP() << "whisper fixtures not found (set MURNAVEL_FIXTURES_DIR)";
        m_dir = *dir;
    }
    std::filesystem::path m_dir;
};

TEST_F(ModelFileTest, ReadsRealTinyHeadersAndVocabularies) {
    struct Case {
        const char* file;
        int32_t n_vocab;
        const char* token_50256;
        const char* token_5600;
    } cases[] = {{"for-tests-ggml-tiny.bin", 51865, "", " workers"},
                 {"for-tests-ggml-tiny.en.bin", 51864, "<|endoftext|>", " indeed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto model = ModelFile::open(m_dir / c.file);
        ASSERT_TRUE(model) << model.error();
        const Hparams& h = (*model)->hparams();
        EXPECT_EQ(h.n_vocab, c.n_vocab);
        EXPECT_EQ(h.n_audio_ctx, 1500);
        EXPECT_EQ(h.n_audio_state, 384);
        EXPECT_EQ(h.n_audio_head, 6);
        EXPECT_EQ(h.n_text_layer, 4);
        EXPECT_EQ(h.n_mels, 80);
        EXPECT_EQ(h.ftype, 1);
        EXPECT_EQ((*model)->mel_filters().size(), 80u * 201u);
        ASSERT_EQ((*model)->tokens().size(), 50257u);
        EXPECT_EQ((*model)->tokens()[50256], c.token_50256);
        EXPECT_EQ((*model)->tokens()[5600], c.token_5600);
        EXPECT_TRUE((*model)->tensors().empty());
        // A file without weights is a valid file but not a usable model.
        auto context = Context::from_model(std::move(*model));
        ASSERT_FALSE(context);
        EXPECT_EQ(context.error(), "model file: missing tensor encoder.positional_embedding");
    }
}

TEST_F(ModelFileTest, MultilingualSpecialTokensAreNumberedAsTheReference) {
    auto model = ModelFile::open(m_dir / "for-tests-ggml-tiny.bin");
    ASSERT_TRUE(model);
    const Vocabulary v((*model)->tokens(), 51865);
    EXPECT_EQ(v.eot(), 50257);
    EXPECT_EQ(v.sot(), 50258);
    EXPECT_EQ(v.language_token(0), 50259);
    EXPECT_EQ(v.n_languages(), 99);
    EXPECT_EQ(v.translate(), 50358);
    EXPECT_EQ(v.transcribe(), 50359);
    EXPECT_EQ(v.no_speech(), 50362);
    EXPECT_EQ(v.no_timestamps(), 50363);
    EXPECT_EQ(v.timestamp_begin(), 50364);
    EXPECT_EQ(v.text(50257), "[_EOT_]");
    EXPECT_EQ(v.text(50259), "[_LANG_en]");
    EXPECT_EQ(v.text(50364 + 12), "[_TT_12]");
    const Vocabulary en((*model)->tokens(), 51864);
    EXPECT_EQ(en.eot(), 50256);
    EXPECT_EQ(en.timestamp_begin(), 50363);
    const Vocabulary v3((*model)->tokens(), 51866);  // 128-bin models add one language
    EXPECT_EQ(v3.n_languages(), 100);
    EXPECT_EQ(v3.transcribe(), 50360);
    EXPECT_EQ(v3.timestamp_begin(), 50365);
}

TEST_F(ModelFileTest, MicroModelsKeepTheirStoredTypes) {
    struct Case {
        const char* file;
        TensorType matrices;
    } cases[] = {{"micro-f16.bin", TensorType::F16},
                 {"micro-q5_0.bin", TensorType::Q5_0},
                 {"micro-q8_0.bin", TensorType::Q8_0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto model = ModelFile::open(m_dir / c.file);
        ASSERT_TRUE(model) << model.error();
        EXPECT_EQ((*model)->tensors().size(), 167u);
        EXPECT_EQ((*model)->find("decoder.token_embedding.weight")->type, c.matrices);
        EXPECT_EQ((*model)->find("encoder.blocks.0.mlp.0.weight")->type, c.matrices);
        EXPECT_EQ((*model)->find("encoder.conv1.weight")->type, TensorType::F16);
        EXPECT_EQ((*model)->find("encoder.positional_embedding")->type, TensorType::F32);
    }
}

// Every prefix of a real file that cuts into a field or a tensor is refused with a
// "truncated" error, not read past its end.
TEST_F(ModelFileTest, TruncatedFilesAreRefused) {
    const auto bytes = testing::read_bytes(m_dir / "micro-q5_0.bin");
    const size_t cuts[] = {0,
                           3,
                           4,
                           20,
                           47,
                           48,
                           60,
                           64375,
                           64380,
                           64383,
                           300000,
                           575451 + 5,
                           575451 + 40,
                           bytes.size() / 2,
                           bytes.size() - 1};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        auto model = ModelFile::parse(std::vector<std::byte>(bytes.begin(), bytes.begin() + cut));
        ASSERT_FALSE(model);
        EXPECT_NE(model.error().find("model file: truncated at"), std::string::npos)
            << model.error();
    }
}

TEST_F(ModelFileTest, CorruptedFieldsAreRefusedWithTheirCause) {
    const auto original = testing::read_bytes(m_dir / "micro-f16.bin");
    const size_t first_tensor = 575451;
    struct Case {
        size_t offset;
        int32_t value;
        const char* error;
    } cases[] = {
        {0, 0x46554747, "model file: bad magic 0x46554747"},
        {4, 0x7fffffff, "model file: n_vocab out of range (2147483647)"},
        {8, -1, "model file: n_audio_ctx out of range (-1)"},
        {16, 3, "model file: state size not divisible by the head count"},
        {40, 128, "model file: mel filters 80x201 do not fit 128 mel bins"},
        {48, 128, "model file: mel filters 128x201 do not fit 80 mel bins"},
        {64376, 60000, "model file: vocabulary size 60000 out of range"},
        {64380, 0x7fffffff, "model file: token 0 too long"},
        {first_tensor, 9, "model file: tensor with 9 dimensions"},
        {first_tensor + 4, 1 << 20, "model file: tensor name length out of range"},
        {first_tensor + 8, 14, "model file: unsupported tensor type 14"},
        {first_tensor + 12, 0x7fffffff, "model file: tensor extent out of range"},
        {first_tensor + 16, 0, "model file: tensor extent out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto bytes = original;
        put_i32(bytes, c.offset, c.value);
        auto model = ModelFile::parse(std::move(bytes));
        ASSERT_FALSE(model);
        EXPECT_EQ(model.error(), c.error);
    }
}

// Hostile numbers in any header field or tensor header give an error or a model that
// still binds consistently, never a crash or a read past the end.
TEST_F(ModelFileTest, HostileFieldValuesNeverCrash) {
    const auto original = testing::read_bytes(m_dir / "micro-q8_0.bin");
    auto parsed = ModelFile::parse(original);
    ASSERT_TRUE(parsed);
    std::vector<size_t> fields;
    for (size_t at = 0; at < 48; at += 4) fields.push_back(at);
    fields.push_back(64376);
    // Tensor headers: walk the file the way the format lays it out.
    size_t at = 575451;
    while (at + 12 <= original.size()) {
        int32_t n_dims, name_length, type;
        std::memcpy(&n_dims, original.data() + at, 4);
        std::memcpy(&name_length, original.data() + at + 4, 4);
        std::memcpy(&type, original.data() + at + 8, 4);
        for (size_t f = 0; f < 3 + static_cast<size_t>(n_dims); ++f) fields.push_back(at + 4 * f);
        const std::string name(
            reinterpret_cast<const char*>(original.data() + at + 12 + 4 * n_dims), name_length);
        at += 12 + 4 * static_cast<size_t>(n_dims) + static_cast<size_t>(name_length) +
              static_cast<size_t>((*parsed)->find(name)->size_bytes);
    }
    ASSERT_EQ(at, original.size());
    const int32_t values[] = {0,  -1,   1,     2,          3,
                              31, 4096, 65536, 0x7fffffff, std::numeric_limits<int32_t>::min()};
    std::mt19937 rng(11);
    for (int round = 0; round < 400; ++round) {
        auto bytes = original;
        const size_t field = fields[rng() % fields.size()];
        const int32_t value = values[rng() % std::size(values)];
        SCOPED_TRACE(::testing::Message() << "offset " << field << " value " << value);
        put_i32(bytes, field, value);
        auto model = ModelFile::parse(std::move(bytes));
        if (model) (void)Context::from_model(std::move(*model));
    }
}

TEST_F(ModelFileTest, TensorsOfTheWrongShapeAreRefusedAtBinding) {
    auto bytes = testing::read_bytes(m_dir / "micro-f16.bin");
    // encoder.positional_embedding is the first tensor: [64, 1500] f32. Pretend [32, 3000].
    put_i32(bytes, 575451 + 12, 32);
    put_i32(bytes, 575451 + 16, 3000);
    auto model = ModelFile::parse(std::move(bytes));
    ASSERT_TRUE(model) << model.error();
    auto context = Context::from_model(std::move(*model));
    ASSERT_FALSE(context);
    EXPECT_NE(context.error().find("model file: tensor encoder.positional_embedding has shape"),
              std::string::npos);
}

}  // namespace
}  // namespace ml::whisper
