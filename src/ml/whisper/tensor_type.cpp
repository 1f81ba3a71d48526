#include "ml/whisper/tensor_type.h"

#include "ml/gguf/dequantize.h"

namespace ml::whisper {

std::optional<TensorType> tensor_type_from_id(int32_t id) {
    switch (static_cast<TensorType>(id)) {
        case TensorType::F32:
        case TensorType::F16:
        case TensorType::Q4_0:
        case TensorType::Q4_1:
        case TensorType::Q5_0:
        case TensorType::Q5_1:
        case TensorType::Q8_0:
            return static_cast<TensorType>(id);
        default:
            return std::nullopt;
    }
}

void dequantize_row(TensorType type, const std::byte* row, std::span<float> out) {
    ml::gguf::dequantize_row(type, row, out.data(), out.size());
}

}  // namespace ml::whisper
