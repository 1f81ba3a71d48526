#include "audio/transcription/transcript_config.h"

#include "ipc/app_handle.h"
#include "runtime/runtime.h"

namespace audio::transcription {

runtime::Task<Result<TranscriptConfig>> api_get_transcript_config(ipc::AppHandle app) {
    auto read = [app]() -> Result<TranscriptConfig> { return api::api_get_transcript_config(app); };
    co_return co_await runtime::spawn_blocking(std::move(read));
}

}  // namespace audio::transcription
