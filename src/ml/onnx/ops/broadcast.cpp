/*
 * Shape helpers shared by the operators: NumPy broadcasting of two shapes, normalising a signed
 * axis, and reading an integer list from a tensor. Each one reports failure through Result with a
 * formatted message.
 */
#include "ml/onnx/ops/broadcast.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace ml::onnx::ops {

Result<void> broadcast_shape(std::span<const int64_t> a, std::span<const int64_t> b, Shape& out) {
    const std::size_t rank = std::max(a.size(), b.size());
    if (rank > kMaxRank) return error(fmt::format("rank {} is above {}", rank, kMaxRank));
    out.resize(rank);
    for (std::size_t k = 0; k < rank; ++k) {
        // Shapes are aligned from the right, and a missing leading axis counts as 1. For a = [3,1]
        // and b = [4], the rank is 2; axis 0 pairs 3 with 1 and axis 1 pairs 1 with 4, so out =
        // [3,4].
        const int64_t da = k + a.size() >= rank ? a[k + a.size() - rank] : 1;
        const int64_t db = k + b.size() >= rank ? b[k + b.size() - rank] : 1;
        if (da != db && da != 1 && db != 1)
            return error(fmt::format("shapes [{}] and [{}] do not broadcast", fmt::join(a, ","),
                                     fmt::join(b, ",")));
        // A 1 yields to the other size, so 1 against 0 gives 0.
        out[k] = da == 1 ? db : da;
    }
    return {};
}

Result<std::size_t> normalize_axis(int64_t axis, std::size_t rank) {
    const auto r = static_cast<int64_t>(rank);
    if (axis < -r || axis >= r) return error(fmt::format("axis {} is out of range", axis));
    // For example, -1 with rank 3 becomes 2.
    return static_cast<std::size_t>(axis < 0 ? axis + r : axis);
}

Result<void> read_int_list(const Tensor& tensor, std::string_view what, std::vector<int64_t>& out) {
    out.clear();
    if (tensor.type() == DataType::Int64) {
        auto values = tensor.data<int64_t>();
        out.assign(values.begin(), values.end());
    } else if (tensor.type() == DataType::Int32) {
        auto values = tensor.data<int32_t>();
        out.assign(values.begin(), values.end());
    } else {
        return error(fmt::format("{} must be int64", what));
    }
    return {};
}

}  // namespace ml::onnx::ops
