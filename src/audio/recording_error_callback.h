#pragma once

#include <functional>
#include <string>

#include "audio/recording_state.h"
#include "ipc/forward.h"
#include "result.h"
#include "runtime/task.h"

// The error callback a recording start installs on its RecordingState: a recoverable error
// becomes "recording-warning", a fatal one "recording-error" and a full stop of the recording.
namespace audio {

// Runs the recording's full stop (the same path as the user's stop).
using AutoStop = std::function<runtime::Task<Result<void>>()>;

// Thread-safety: the callback may run on any thread; it only logs, emits and spawns.
RecordingState::ErrorCallback make_recording_error_callback(const ipc::AppHandle& app,
                                                            std::string meeting_id,
                                                            AutoStop auto_stop);

}  // namespace audio
