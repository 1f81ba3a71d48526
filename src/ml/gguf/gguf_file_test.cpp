#include "ml/gguf/gguf_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

#include "ml/gguf/gguf_writer.h"
#include "testing/test_paths.h"

namespace {
// Bytes requested from operator new on this thread while counting is on.
thread_local bool t_counting = false;
thread_local size_t t_allocated = 0;
}  // namespace

void* operator new(size_t size) {
    if (t_counting) t_allocated += size;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The replacements pair with the operator new above, which takes from malloc; GCC cannot see
// that pairing and flags the free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace ml::gguf {
namespace {

// Raw little-endian bytes for hand-made files.
struct Bytes {
    std::vector<uint8_t> data;
    template <class T>
    Bytes& put(T v) {
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, &v, sizeof(T));
        data.insert(data.end(), raw, raw + sizeof(T));
        return *this;
    }
    Bytes& str(std::string_view s) {
        put<uint64_t>(s.size());
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& header(uint64_t n_tensors, uint64_t n_kv) {
        return put<uint32_t>(0x46554747u).put<uint32_t>(3).put(n_tensors).put(n_kv);
    }
};

std::vector<uint8_t> small_model() {
    GgufWriter w;
    w.add_string("general.architecture", "llama");
    w.add_uint32("llama.block_count", 2);
    w.add_float32("llama.rope.freq_base", 10000.0f);
    w.add_bool("tokenizer.ggml.add_bos_token", true);
    std::vector<std::string> tokens{"a", "b", "c"};
    w.add_string_array("tokenizer.ggml.tokens", tokens);
    std::vector<float> weights(64 * 2, 0.5f);
    w.add_tensor("w", TensorType::F32, {64, 2},
                 {reinterpret_cast<const uint8_t*>(weights.data()), weights.size() * 4});
    std::vector<uint8_t> q8(34 * 2 * 3, 1);
    w.add_tensor("q", TensorType::Q8_0, {64, 3}, q8);
    return w.bytes();
}

TEST(GgufFile, ReadsEveryValueTypeAndTensorTable) {
    Bytes b;
    b.header(0, 13);
    b.str("u8").put<uint32_t>(0).put<uint8_t>(200);
    b.str("i8").put<uint32_t>(1).put<int8_t>(-5);
    b.str("u16").put<uint32_t>(2).put<uint16_t>(60000);
    b.str("i16").put<uint32_t>(3).put<int16_t>(-300);
    b.str("u32").put<uint32_t>(4).put<uint32_t>(4000000000u);
    b.str("i32").put<uint32_t>(5).put<int32_t>(-70000);
    b.str("f32").put<uint32_t>(6).put<float>(1.5f);
    b.str("bool").put<uint32_t>(7).put<uint8_t>(1);
    b.str("str").put<uint32_t>(8).str("héllo");
    b.str("arr")
        .put<uint32_t>(9)
        .put<uint32_t>(5)
        .put<uint64_t>(3)
        .put<int32_t>(1)
        .put<int32_t>(-2)
        .put<int32_t>(3);
    b.str("u64").put<uint32_t>(10).put<uint64_t>(1ull << 40);
    b.str("i64").put<uint32_t>(11).put<int64_t>(-(1ll << 40));
    b.str("f64").put<uint32_t>(12).put<double>(0.25);
    auto file = GgufFile::from_memory(b.data);
    ASSERT_TRUE(file) << file.error();
    const auto& f = **file;
    EXPECT_EQ(f.find("u8")->as_uint(), 200u);
    EXPECT_EQ(f.find("i8")->as_int(), -5);
    EXPECT_EQ(f.find("u16")->as_uint(), 60000u);
    EXPECT_EQ(f.find("i16")->as_int(), -300);
    EXPECT_EQ(f.find("u32")->as_uint(), 4000000000u);
    EXPECT_EQ(f.find("i32")->as_int(), -70000);
    EXPECT_EQ(f.find("f32")->as_float(), 1.5);
    EXPECT_EQ(*f.get_bool("bool"), std::optional<bool>(true));
    EXPECT_EQ(*f.get_string("str"), std::optional<std::string>("héllo"));
    auto* arr = f.find("arr")->as_array();
    ASSERT_TRUE(arr && arr->size() == 3);
    EXPECT_EQ((*arr)[1].as_int(), -2);
    EXPECT_EQ(f.find("u64")->as_uint(), 1ull << 40);
    EXPECT_EQ(f.find("i64")->as_int(), -(1ll << 40));
    EXPECT_EQ(f.find("f64")->as_float(), 0.25);
    EXPECT_FALSE(f.find("i8")->as_uint());  // negative is not unsigned
    EXPECT_EQ(f.get_string("u8").error(), "metadata u8: expected string, found integer");
    EXPECT_EQ(*f.get_string("absent"), std::nullopt);

    const auto model_bytes = small_model();  // from_memory borrows the bytes
    auto model = GgufFile::from_memory(model_bytes);
    ASSERT_TRUE(model) << model.error();
    const TensorInfo* q = (*model)->find_tensor("q");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->type, TensorType::Q8_0);
    EXPECT_EQ(q->n_rows(), 3u);
    EXPECT_EQ(q->n_bytes, 34u * 6);
    const TensorInfo* w = (*model)->find_tensor("w");
    float first;
    std::memcpy(&first, w->data, 4);
    EXPECT_EQ(first, 0.5f);
}

TEST(GgufFile, EveryTruncationIsRefused) {
    const auto bytes = small_model();
    // The last tensor's 204 bytes are followed by alignment padding, which may be cut.
    const size_t data_end = bytes.size() - (32 - 204 % 32);
    for (size_t n = 0; n < data_end; ++n) {
        auto file = GgufFile::from_memory({bytes.data(), n});
        EXPECT_FALSE(file) << "accepted a file cut at byte " << n;
    }
}

// A tensor made at write time lands as the same bytes as one given whole, padding and the
// offsets of the tensors after it included, in memory and on disk.
TEST(GgufFile, TensorMadeAtWriteTimeMatchesOneGivenWhole) {
    std::vector<uint8_t> q8(34 * 2 * 3);
    for (size_t i = 0; i < q8.size(); ++i) q8[i] = static_cast<uint8_t>(i * 7);
    const std::vector<float> weights(64 * 2, 0.5f);
    const std::span<const uint8_t> w_bytes{reinterpret_cast<const uint8_t*>(weights.data()),
                                           weights.size() * 4};
    GgufWriter given, made;
    given.add_tensor("q", TensorType::Q8_0, {64, 3}, q8);
    made.add_tensor("q", TensorType::Q8_0, {64, 3}, q8.size(), [&q8](std::span<uint8_t> out) {
        std::copy(q8.begin(), q8.end(), out.begin());
    });
    for (GgufWriter* w : {&given, &made}) w->add_tensor("w", TensorType::F32, {64, 2}, w_bytes);
    const auto expected = given.bytes();
    EXPECT_EQ(made.bytes(), expected);

    testing_support::TempDir dir;
    ASSERT_TRUE(made.write(dir.path() / "made.gguf"));
    std::ifstream in(dir.path() / "made.gguf", std::ios::binary);
    const std::vector<uint8_t> on_disk{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(on_disk, expected);
    auto file = GgufFile::from_memory(on_disk);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(std::memcmp((*file)->find_tensor("q")->data, q8.data(), q8.size()), 0);
}

TEST(GgufFile, HostileHeadersAreRefusedWithoutLargeAllocations) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    std::vector<Case> cases;
    cases.push_back({"bad magic", Bytes{}.put<uint32_t>(0x12345678).put<uint32_t>(3),
                     "read gguf: not a GGUF file (bad magic)"});
    cases.push_back(
        {"version",
         Bytes{}.put<uint32_t>(0x46554747u).put<uint32_t>(9).put<uint64_t>(0).put<uint64_t>(0),
         "read gguf: unsupported version 9"});
    cases.push_back({"kv count", Bytes{}.header(0, 1ull << 60),
                     "read gguf: 1152921504606846976 metadata pairs exceed the file"});
    cases.push_back(
        {"huge string", Bytes{}.header(0, 1).str("k").put<uint32_t>(8).put<uint64_t>(1ull << 62),
         "read gguf: k: string of 4611686018427387904 bytes at byte 45 runs past the end"});
    cases.push_back(
        {"huge array",
         Bytes{}.header(0, 1).str("k").put<uint32_t>(9).put<uint32_t>(8).put<uint64_t>(1ull << 40),
         "read gguf: k: array of 1099511627776 elements is too large"});
    cases.push_back(
        {"array too large for memory",
         Bytes{}.header(0, 1).str("k").put<uint32_t>(9).put<uint32_t>(0).put<uint64_t>(1ull << 25),
         "read gguf: k: array of 33554432 elements is too large"});
    cases.push_back({"value type", Bytes{}.header(0, 1).str("k").put<uint32_t>(13),
                     "read gguf: k: unknown value type 13"});
    cases.push_back({"bool byte", Bytes{}.header(0, 1).str("k").put<uint32_t>(7).put<uint8_t>(7),
                     "read gguf: k: bool value 7 is neither 0 nor 1"});
    cases.push_back(
        {"dims", Bytes{}.header(1, 0).str("t").put<uint32_t>(5), "read gguf: t: 5 dimensions"});
    cases.push_back({"zero dim", Bytes{}.header(1, 0).str("t").put<uint32_t>(1).put<uint64_t>(0),
                     "read gguf: t: bad dimension 0"});
    cases.push_back({"tensor type",
                     Bytes{}
                         .header(1, 0)
                         .str("t")
                         .put<uint32_t>(1)
                         .put<uint64_t>(4)
                         .put<uint32_t>(99)
                         .put<uint64_t>(0),
                     "read gguf: t: unsupported tensor type 99"});
    cases.push_back({"partial block",
                     Bytes{}
                         .header(1, 0)
                         .str("t")
                         .put<uint32_t>(1)
                         .put<uint64_t>(33)
                         .put<uint32_t>(8)
                         .put<uint64_t>(0),
                     "read gguf: t: row of 33 is not a whole number of q8_0 blocks"});
    cases.push_back({"misaligned",
                     Bytes{}
                         .header(1, 0)
                         .str("t")
                         .put<uint32_t>(1)
                         .put<uint64_t>(4)
                         .put<uint32_t>(0)
                         .put<uint64_t>(3),
                     "read gguf: t: misaligned offset"});
    cases.push_back({"past end",
                     Bytes{}
                         .header(1, 0)
                         .str("t")
                         .put<uint32_t>(2)
                         .put<uint64_t>(1024)
                         .put<uint64_t>(1024)
                         .put<uint32_t>(0)
                         .put<uint64_t>(0),
                     "read gguf: t: data runs past the end of the file"});
    cases.push_back({"overflowing shape",
                     Bytes{}
                         .header(1, 0)
                         .str("t")
                         .put<uint32_t>(4)
                         .put<uint64_t>(1ull << 30)
                         .put<uint64_t>(1ull << 30)
                         .put<uint64_t>(1ull << 30)
                         .put<uint64_t>(1ull << 30),
                     "read gguf: t: bad dimension 1073741824"});
    cases.push_back(
        {"alignment",
         Bytes{}.header(0, 1).str("general.alignment").put<uint32_t>(4).put<uint32_t>(24),
         "read gguf: general.alignment must be a power of two"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Padding so that count checks, not the end of data, decide.
        c.bytes.data.resize(c.bytes.data.size() + 64, 0);
        auto file = GgufFile::from_memory(c.bytes.data);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error(), c.error);
    }
}

// Small files whose parsed form would take hundreds of MiB: each is refused, and the parse
// allocates no more than its 256 MiB budget on the way (without the budget, the first two parse
// and the third reserves its table first).
TEST(GgufFile, HostileHeadersAreRefusedWithinTheMemoryBudget) {
    constexpr uint64_t kBudget = uint64_t{256} << 20;
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    std::vector<Case> cases;
    {
        // Six arrays of 2^20 one-byte elements: 6 MiB of file, ~288 MiB of values.
        Bytes b;
        b.header(0, 6);
        for (int i = 0; i < 6; ++i) {
            b.str("a" + std::to_string(i)).put<uint32_t>(9).put<uint32_t>(0).put<uint64_t>(1 << 20);
            b.data.resize(b.data.size() + (1 << 20), 7);
        }
        cases.push_back(
            {"arrays", std::move(b), "read gguf: a5: array of 1048576 elements is too large"});
    }
    {
        // 2^21 pairs of 16 bytes each, with distinct three-byte keys: 32 MiB of file.
        Bytes b;
        const uint64_t n = uint64_t{1} << 21;
        b.header(0, n);
        b.data.reserve(b.data.size() + n * 16);
        for (uint64_t i = 0; i < n; ++i) {
            const char key[3] = {char(i), char(i >> 8), char(i >> 16)};
            b.str({key, 3}).put<uint32_t>(0).put<uint8_t>(1);
        }
        cases.push_back({"pairs", std::move(b),
                         "read gguf: 2097152 metadata pairs need more than 256 MiB of memory"});
    }
    {
        // A tensor table of 2^21 entries, and the file just long enough to hold their minimum.
        Bytes b;
        b.header(uint64_t{1} << 21, 0);
        b.data.resize(b.data.size() + (uint64_t{28} << 21), 0);
        cases.push_back({"tensors", std::move(b),
                         "read gguf: 2097152 tensors need more than 256 MiB of memory"});
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        t_allocated = 0;
        t_counting = true;
        auto file = GgufFile::from_memory(c.bytes.data);
        t_counting = false;
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error(), c.error);
        EXPECT_LE(t_allocated, kBudget);
    }
}

TEST(GgufFile, OpensFixtureModelWithMixedTypes) {
    auto path = testing_support::fixtures_dir() / "gguf" / "tiny-llama-q4_k_m.gguf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture absent: " << path;
    auto file = GgufFile::open(path);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ((*file)->tensors().size(), 21u);
    EXPECT_EQ((*file)->find_tensor("output.weight")->type, TensorType::Q6_K);
    EXPECT_EQ((*file)->find_tensor("blk.0.attn_q.weight")->type, TensorType::Q4_K);
    EXPECT_EQ(*(*file)->get_string("general.architecture"), std::optional<std::string>("llama"));
    EXPECT_EQ(GgufFile::open(path.parent_path() / "absent.gguf").error().rfind("open gguf: ", 0),
              0u);
}

}  // namespace
}  // namespace ml::gguf
