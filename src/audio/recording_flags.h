#pragma once

#include <string>
#include <string_view>

// The process-wide recording flags that the cloud stream reads: whether a recording runs, and
// which meetings are being stopped.
// Thread-safety: any thread (an atomic flag; the stopping list under its own mutex).
namespace audio::recording_flags {

// IS_RECORDING, read with a sequentially consistent load.
bool is_recording();
// Written with release ordering by the recording start and stop.
void set_recording(bool recording);

// True while a stop of `meeting_id` runs (exact comparison).
bool is_meeting_stopping(std::string_view meeting_id);

// Marks a meeting as being stopped for its lifetime; dropping it removes every entry of the id.
class StopClaim {
public:
    explicit StopClaim(std::string meeting_id);
    ~StopClaim();
    StopClaim(const StopClaim&) = delete;
    StopClaim& operator=(const StopClaim&) = delete;

private:
    std::string m_meeting_id;
};

}  // namespace audio::recording_flags
