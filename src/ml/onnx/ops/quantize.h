#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ml/onnx/tensor.h"
#include "result.h"

namespace ml {
class ThreadPool;
}

// Shared by the quantised operators (MatMulInteger, ConvInteger, DynamicQuantizeLSTM).
namespace ml::onnx::ops {

// The uint8 quantisation of a float range that includes zero.
struct DynamicQuantization {
    float scale = 0.0f;
    uint8_t zero_point = 0;
};
// Both take the vector path on CPUs with AVX2 and spread large inputs over `threads` (null:
// the calling thread); the results equal the scalar loop's.
DynamicQuantization dynamic_quantization(std::span<const float> x,
                                         ml::ThreadPool* threads = nullptr);
// y = saturate(round_half_even(x / scale) + zero_point); zeros for a zero scale.
void quantize_uint8(std::span<const float> x, const DynamicQuantization& q, std::span<uint8_t> y,
                    ml::ThreadPool* threads = nullptr);

// Zero points as int32: `count` values from a scalar or a list of that length (absent: zeros).
// Errors: "<what> must hold 1 or N values", "<what> must be uint8 or int8".
[[nodiscard]] Result<void> read_zero_points(const Tensor* zero_point, int64_t count,
                                            std::string_view what, std::vector<int32_t>& out);
// The values of a uint8 or int8 tensor as int16. Errors: "<what> must be uint8 or int8".
[[nodiscard]] Result<void> widen_8bit(const Tensor& t, std::string_view what,
                                      std::vector<int16_t>& out);

namespace detail {
// low = min(low, x...), high = max(high, x...), NaNs skipped.
void quantize_range_scalar(const float* x, std::size_t n, float& low, float& high);
void quantize_range_avx2(const float* x, std::size_t n, float& low, float& high);
// y = saturate(round_half_even(x / scale) + zero); NaN gives 0. Requires: scale != 0.
void quantize_uint8_scalar(const float* x, std::size_t n, float scale, float zero, uint8_t* y);
void quantize_uint8_avx2(const float* x, std::size_t n, float scale, float zero, uint8_t* y);
}  // namespace detail

}  // namespace ml::onnx::ops
