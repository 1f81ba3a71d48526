#pragma once

#include "api/api.h"
#include "ipc/forward.h"
#include "result.h"
#include "runtime/task.h"

// The transcription configuration as the transcription service and the engines read it: the
// meeting library's one reader, so what the settings screen saves is what recording uses.
namespace audio::transcription {

using TranscriptConfig = api::TranscriptConfig;

// The stored row with its provider's key; provider "localWhisper" with model "large-v3" when
// none is stored. Runs on the blocking pool. Errors: those of `api::api_get_transcript_config`
// ("Database is not ready" before the database is open, the database's, an unknown stored
// provider's, the key store's).
runtime::Task<Result<TranscriptConfig>> api_get_transcript_config(ipc::AppHandle app);

}  // namespace audio::transcription
