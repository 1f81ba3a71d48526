#include "audio/silero_model.h"

#include <algorithm>

#include "embedded.h"
#include "ml/onnx/session.h"

MURNAVEL_DECLARE_EMBEDDED(silero_vad);

namespace audio {
namespace {

constexpr int64_t kStateShape[] = {2, 1, 64};

// Whether `t` can be taken as a recurrent state: 2 x 1 x 64 floats.
bool fits_state(const ml::onnx::Tensor& t) {
    return t.type() == ml::onnx::DataType::Float &&
           t.size() == ml::onnx::element_count(kStateShape);
}

void take_state(const ml::onnx::Tensor& from, ml::onnx::Tensor& to) {
    std::copy_n(from.data<float>().data(), from.size(), to.data<float>().data());
}

}  // namespace

std::span<const std::byte> silero_model_bytes() {
    return MURNAVEL_EMBEDDED(silero_vad);
}

SileroModel::~SileroModel() = default;

Result<std::unique_ptr<SileroModel>> SileroModel::create(std::span<const std::byte> model_bytes,
                                                         int64_t sample_rate) {
    ml::onnx::SessionOptions options;
    options.graph_optimization_level = 3;
    options.intra_op_threads = 4;
    std::unique_ptr<SileroModel> model(new SileroModel());
    model->m_session = TRY(ml::onnx::Session::create(model_bytes, options));
    model->m_sample_rate = ml::onnx::Tensor::scalar<int64_t>(sample_rate);
    model->m_h = ml::onnx::Tensor(ml::onnx::DataType::Float, kStateShape);
    model->m_c = ml::onnx::Tensor(ml::onnx::DataType::Float, kStateShape);
    return model;
}

Result<float> SileroModel::forward(std::span<const float> frame) {
    const int64_t shape[] = {1, static_cast<int64_t>(frame.size())};
    m_frame.reset(ml::onnx::DataType::Float, shape);
    std::copy(frame.begin(), frame.end(), m_frame.data<float>().begin());
    TRY(m_session->run({{"input", m_frame}, {"sr", m_sample_rate}, {"h", m_h}, {"c", m_c}}));
    const ml::onnx::Tensor* output = TRY(m_session->output("output"));
    const ml::onnx::Tensor* hn = TRY(m_session->output("hn"));
    const ml::onnx::Tensor* cn = TRY(m_session->output("cn"));
    // Both states are checked before either is taken: a failed frame leaves them as they were.
    if (!fits_state(*hn)) return error("Shape mismatch for h_tensor");
    if (!fits_state(*cn)) return error("Shape mismatch for c_tensor");
    if (output->type() != ml::onnx::DataType::Float || output->size() < 1)
        return error("model output is empty");
    take_state(*hn, m_h);
    take_state(*cn, m_c);
    return output->data<float>()[0];
}

}  // namespace audio
