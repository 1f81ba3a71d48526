/*
 * Tests run-time kernel choice against a table of made-up CPUs. For each CPU, best_level() must
 * give the expected level, best() the last form of kForms whose needs are met, and runnable()
 * every such form in list order. A second test checks the level detected on the machine running
 * the test against that machine's own extensions.
 */
#include "ml/simd/dispatch.h"

#include <string>

#include <gtest/gtest.h>

namespace ml::simd {
namespace {

// A family whose forms need what the integer, packed and activation kernels need: the choice
// must never fall on a form that uses an extension the CPU lacks.
using enum Extensions;
// These needs differ from the levels: the avx512f form needs only AVX-512 F, and the vnni form
// skips VL and FMA, so a CPU can run a form above its level.
const std::initializer_list<Form<const char*>> kForms = {
    {None, "scalar"},
    {Avx2, "avx2"},
    {Avx2 | Fma, "avx2+fma"},
    {Avx512f, "avx512f"},
    {Avx512f | Avx512bw | Avx512vnni, "vnni"},
};

// CPUs by what they have; the partial ones are those whose kernels differ in what they need.
constexpr CpuFeatures kAvx2NoFma{.avx2 = true, .f16c = true};
constexpr CpuFeatures kAvx2{.avx2 = true, .fma = true, .f16c = true};
constexpr CpuFeatures kAvx512fOnly{.avx2 = true, .fma = true, .f16c = true, .avx512f = true};
// Has VNNI and BW but not VL. It runs the vnni form, yet reaches only Level::Avx2, because
// Level::Avx512 also needs VL.
constexpr CpuFeatures kVnniNoVl{
    .avx2 = true, .fma = true, .f16c = true, .avx512f = true, .avx512bw = true, .avx512vnni = true};
// Has VL but no VNNI, so the vnni form is ruled out and best() settles on avx512f.
constexpr CpuFeatures kAvx512{
    .avx2 = true, .fma = true, .f16c = true, .avx512f = true, .avx512bw = true, .avx512vl = true};
constexpr CpuFeatures kVnni{.avx2 = true,
                            .fma = true,
                            .f16c = true,
                            .avx512f = true,
                            .avx512bw = true,
                            .avx512vl = true,
                            .avx512vnni = true};

TEST(Dispatch, ChoosesTheLastFormTheCpuRuns) {
    struct Case {
        const char* cpu_name;
        CpuFeatures cpu;
        Level level;
        const char* best;
        std::vector<std::string> runnable;
    };
    // E.g. kAvx2NoFma: the avx2 form needs only AVX2, so best() picks it. Level::Avx2 also needs
    // FMA, so the level stays Scalar.
    const Case cases[] = {
        {"none", {}, Level::Scalar, "scalar", {"scalar"}},
        {"avx2 without fma", kAvx2NoFma, Level::Scalar, "avx2", {"scalar", "avx2"}},
        {"avx2 level", kAvx2, Level::Avx2, "avx2+fma", {"scalar", "avx2", "avx2+fma"}},
        {"avx512f without bw and vl",
         kAvx512fOnly,
         Level::Avx2,
         "avx512f",
         {"scalar", "avx2", "avx2+fma", "avx512f"}},
        {"vnni without vl",
         kVnniNoVl,
         Level::Avx2,
         "vnni",
         {"scalar", "avx2", "avx2+fma", "avx512f", "vnni"}},
        {"avx512 level",
         kAvx512,
         Level::Avx512,
         "avx512f",
         {"scalar", "avx2", "avx2+fma", "avx512f"}},
        {"vnni level",
         kVnni,
         Level::Avx512Vnni,
         "vnni",
         {"scalar", "avx2", "avx2+fma", "avx512f", "vnni"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpu_name);
        EXPECT_EQ(best_level(c.cpu), c.level);
        EXPECT_STREQ(best(kForms, c.cpu), c.best);
        std::vector<std::string> names;
        for (const char* name : runnable(kForms, c.cpu)) names.emplace_back(name);
        EXPECT_EQ(names, c.runnable);
    }
}

TEST(Dispatch, DetectedLevelIsTheBestThisCpuRuns) {
    const Level level = detected_level();
    EXPECT_TRUE(cpu_has(extensions(level)));
    // The next level up must not be fully present, or detected_level() would have passed over a
    // better level. The top level has nothing above it.
    if (level != Level::Avx512Vnni) {
        EXPECT_FALSE(cpu_has(extensions(static_cast<Level>(static_cast<int>(level) + 1))));
    }
}

}  // namespace
}  // namespace ml::simd
