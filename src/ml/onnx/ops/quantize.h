#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ml/onnx/tensor.h"
#include "result.h"

// Shared by the quantised operators (MatMulInteger, ConvInteger, DynamicQuantizeLSTM).
namespace ml::onnx::ops {

// The uint8 quantisation of a float range that includes zero.
struct DynamicQuantization {
    float scale = 0.0f;
    uint8_t zero_point = 0;
};
DynamicQuantization dynamic_quantization(std::span<const float> x);
// y = saturate(round_half_even(x / scale) + zero_point); zeros for a zero scale.
void quantize_uint8(std::span<const float> x, const DynamicQuantization& q, std::span<uint8_t> y);

// Zero points as int32: `count` values from a scalar or a list of that length (absent: zeros).
// Errors: "<what> must hold 1 or N values", "<what> must be uint8 or int8".
[[nodiscard]] Result<void> read_zero_points(const Tensor* zero_point, int64_t count,
                                            std::string_view what, std::vector<int32_t>& out);
// The values of a uint8 or int8 tensor as int16. Errors: "<what> must be uint8 or int8".
[[nodiscard]] Result<void> widen_8bit(const Tensor& t, std::string_view what,
                                      std::vector<int16_t>& out);

}  // namespace ml::onnx::ops
