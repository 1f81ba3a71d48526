#include "ml/onnx/ops/broadcast.h"

#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace ml::onnx::ops {
namespace {

// For each output element, the input elements a walk pairs it with (-1: not visited).
using Pairs = std::vector<std::pair<int64_t, int64_t>>;

void walk(const Shape& out, const Shape& a, const Shape& b, int64_t begin, int64_t end,
          Pairs& pairs) {
    for_each_broadcast_run(
        out, a, b, begin, end,
        [&](int64_t o, int64_t ao, int64_t as, int64_t bo, int64_t bs, int64_t n) {
            for (int64_t i = 0; i < n; ++i) {
                auto& p = pairs[static_cast<std::size_t>(o + i)];
                ASSERT_EQ(p.first, -1) << "visited twice: " << o + i;
                p = {ao + i * as, bo + i * bs};
            }
        });
}

// The element of an input of shape `in` that output index `o` of `out` reads.
int64_t source(const Shape& out, const Shape& in, int64_t o) {
    int64_t offset = 0, stride = 1;
    for (std::size_t k = out.size(); k-- > 0;) {
        const int64_t coordinate = o % out[k];
        o /= out[k];
        const std::size_t lead = out.size() - in.size();
        if (k >= lead && in[k - lead] != 1) offset += coordinate * stride;
        if (k >= lead) stride *= in[k - lead];
    }
    return offset;
}

// Ranges that start and end inside runs, at run edges and at the ends: every element is
// visited once, paired with the inputs' elements NumPy's rule gives.
TEST(Broadcast, RangesOfTheOutputVisitEachElementOnce) {
    const std::pair<Shape, Shape> cases[] = {
        {{2, 3, 5}, {2, 3, 5}},        // same shapes
        {{2, 3, 5}, {}},               // a scalar
        {{1, 7, 6}, {6}},              // a bias along the last axis
        {{1, 3, 4, 4}, {1, 1, 1, 4}},  // an attention mask over heads and rows
        {{2, 1, 3}, {1, 4, 3}},        // both broadcast, on different axes
        {{4, 1}, {1, 5}},              // an outer product: runs of one step 0
        {{3, 1, 2}, {3, 5, 1}},
    };
    for (const auto& [a, b] : cases) {
        Shape out;
        ASSERT_TRUE(broadcast_shape(a, b, out));
        const int64_t total = element_count(out);
        SCOPED_TRACE(fmt::format("[{}] with [{}]", fmt::join(a, ","), fmt::join(b, ",")));
        for (const int64_t cuts : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{7}, total}) {
            Pairs pairs(static_cast<std::size_t>(total), {-1, -1});
            for (int64_t c = 0; c < cuts; ++c)
                walk(out, a, b, total * c / cuts, total * (c + 1) / cuts, pairs);
            for (int64_t o = 0; o < total; ++o)
                ASSERT_EQ(pairs[static_cast<std::size_t>(o)],
                          std::make_pair(source(out, a, o), source(out, b, o)))
                    << cuts << " ranges, element " << o;
        }
    }
}

}  // namespace
}  // namespace ml::onnx::ops
