#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "ml/onnx/tensor.h"
#include "result.h"

namespace ml::onnx::ops {

inline constexpr std::size_t kMaxRank = 16;

// The multidirectional (NumPy) broadcast of two shapes into `out`.
// Errors: "shapes [..] and [..] do not broadcast".
[[nodiscard]] Result<void> broadcast_shape(std::span<const int64_t> a, std::span<const int64_t> b,
                                           Shape& out);

// The outputs for_each_broadcast_run_in can start and end at: any element (1) when the walk is
// one run, else the starts of runs along the last axis.
inline int64_t broadcast_run_unit(std::span<const int64_t> out, std::span<const int64_t> a,
                                  std::span<const int64_t> b) {
    const int64_t total = element_count(out);
    const int64_t a_size = element_count(a), b_size = element_count(b);
    if ((a_size == total || a_size == 1) && (b_size == total || b_size == 1)) return 1;
    return out.empty() ? 1 : std::max<int64_t>(out.back(), 1);
}

// Walks the outputs [begin, end) of a broadcast of inputs of shapes `a` and `b` to `out` in runs
// along the last axis: f(out_offset, a_offset, a_step, b_offset, b_step, count), steps 0 or 1.
// Requires: `out` is broadcast_shape(a, b), rank at most kMaxRank; begin and end multiples of
// broadcast_run_unit (or end the total).
template <class F>
void for_each_broadcast_run_in(std::span<const int64_t> out, std::span<const int64_t> a,
                               std::span<const int64_t> b, int64_t begin, int64_t end, F&& f) {
    const int64_t total = element_count(out);
    end = std::min(end, total);
    if (begin >= end) return;
    const int64_t a_size = element_count(a), b_size = element_count(b);
    if ((a_size == total || a_size == 1) && (b_size == total || b_size == 1)) {
        const int64_t as = a_size == total ? 1 : 0, bs = b_size == total ? 1 : 0;
        return f(begin, begin * as, as, begin * bs, bs, end - begin);
    }
    const std::size_t rank = out.size();
    std::array<int64_t, kMaxRank> a_stride{}, b_stride{}, index{};
    int64_t sa = 1, sb = 1;
    for (std::size_t k = rank; k-- > 0;) {
        const std::size_t ka = k + a.size() - rank, kb = k + b.size() - rank;
        const int64_t da = k + a.size() >= rank ? a[ka] : 1;
        const int64_t db = k + b.size() >= rank ? b[kb] : 1;
        a_stride[k] = da == 1 ? 0 : sa;
        b_stride[k] = db == 1 ? 0 : sb;
        sa *= da;
        sb *= db;
    }
    const int64_t inner = out[rank - 1];
    // The odometer at the run holding `begin`.
    int64_t out_offset = begin / inner * inner, a_offset = 0, b_offset = 0;
    for (int64_t run = begin / inner, k = static_cast<int64_t>(rank) - 2; k >= 0; --k) {
        const auto axis = static_cast<std::size_t>(k);
        index[axis] = run % out[axis];
        run /= out[axis];
        a_offset += a_stride[axis] * index[axis];
        b_offset += b_stride[axis] * index[axis];
    }
    while (out_offset < end) {
        f(out_offset, a_offset, a_stride[rank - 1], b_offset, b_stride[rank - 1], inner);
        out_offset += inner;
        // Advance the odometer over the outer axes.
        for (std::size_t k = rank - 1; k-- > 0;) {
            ++index[k];
            a_offset += a_stride[k];
            b_offset += b_stride[k];
            if (index[k] < out[k]) break;
            a_offset -= a_stride[k] * index[k];
            b_offset -= b_stride[k] * index[k];
            index[k] = 0;
        }
    }
}

// The whole walk of for_each_broadcast_run_in.
template <class F>
void for_each_broadcast_run(std::span<const int64_t> out, std::span<const int64_t> a,
                            std::span<const int64_t> b, F&& f) {
    for_each_broadcast_run_in(out, a, b, 0, element_count(out), std::forward<F>(f));
}

// Visits every element of the broadcast `out` of N inputs: f(out_index, offsets), where
// offsets[i] is the matching element of input i. Requires: each input broadcasts to `out`.
template <std::size_t N, class F>
void for_each_broadcast_element(std::span<const int64_t> out,
                                const std::array<std::span<const int64_t>, N>& inputs, F&& f) {
    const int64_t total = element_count(out);
    if (total == 0) return;
    const std::size_t rank = out.size();
    std::array<std::array<int64_t, kMaxRank>, N> stride{};
    for (std::size_t i = 0; i < N; ++i) {
        int64_t s = 1;
        const auto& in = inputs[i];
        for (std::size_t k = rank; k-- > 0;) {
            const int64_t d = k + in.size() >= rank ? in[k + in.size() - rank] : 1;
            stride[i][k] = d == 1 ? 0 : s;
            s *= d;
        }
    }
    std::array<int64_t, kMaxRank> index{};
    std::array<int64_t, N> offsets{};
    for (int64_t o = 0; o < total; ++o) {
        f(o, offsets);
        for (std::size_t k = rank; k-- > 0;) {
            ++index[k];
            for (std::size_t i = 0; i < N; ++i) offsets[i] += stride[i][k];
            if (index[k] < out[k]) break;
            for (std::size_t i = 0; i < N; ++i) offsets[i] -= stride[i][k] * index[k];
            index[k] = 0;
        }
    }
}

// Normalises a possibly negative axis into [0, rank). Errors: "axis N is out of range".
[[nodiscard]] Result<std::size_t> normalize_axis(int64_t axis, std::size_t rank);

// Reads a 1-D int64 (or int32) tensor into `out`. Errors: "<what> must be int64".
[[nodiscard]] Result<void> read_int_list(const Tensor& tensor, std::string_view what,
                                         std::vector<int64_t>& out);

}  // namespace ml::onnx::ops
