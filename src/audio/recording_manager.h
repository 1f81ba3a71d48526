#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "audio/device_monitor.h"
#include "audio/pipeline.h"
#include "audio/recording_state.h"
#include "ipc/forward.h"
#include "result.h"
#include "runtime/channel.h"
#include "runtime/task.h"

// Everything that belongs to one recording: its capture streams, live pipeline, shared state,
// writer and device monitor, wired together by start_recording.
namespace audio {

class AudioStreamManager;
class RecordingSaver;

struct RecordingManagerOptions {
    // Where the meeting folder goes; empty: the default recordings folder.
    std::filesystem::path recordings_folder;
    // The pipeline's segmenters; empty: Silero.
    SegmenterFactory segmenter_factory;
    // The device monitor's lister; empty: the sound server's list.
    DeviceLister device_lister;
    AudioDeviceMonitor::Timing monitor_timing;
};

// Lifetime: one per recording; dropping it stops its streams and monitor.
// Thread-safety: one owner at a time (the start, then the process-wide slot, then the stop).
class RecordingManager {
public:
    explicit RecordingManager(RecordingManagerOptions options = {});
    ~RecordingManager();
    RecordingManager(const RecordingManager&) = delete;
    RecordingManager& operator=(const RecordingManager&) = delete;

    const std::shared_ptr<RecordingState>& recording_state() const { return m_state; }
    const std::shared_ptr<RecordingSaver>& recording_saver() const { return m_saver; }
    const std::optional<std::string>& meeting_id() const { return m_meeting_id; }
    // Also names the meeting in the writer's `metadata.json`.
    void set_meeting_id(std::string meeting_id);

    // Starts the writer, the pipeline, the streams and the device monitor; answers the
    // receiver of the transcription channel. Errors: the pipeline's, the streams' ("No audio
    // streams could be created" with neither device).
    runtime::Task<Result<runtime::Receiver<AudioChunk>>> start_recording(SharedDevice microphone,
                                                                         SharedDevice system);
    // The default microphone (Bluetooth avoided) and output. Errors: the device lookup's, "❌ No
    // microphone device available for recording".
    runtime::Task<Result<runtime::Receiver<AudioChunk>>> start_recording_with_default_devices();

    // The next pending device event, without waiting; none once the receiver was taken.
    std::optional<DeviceEvent> poll_device_events();
    std::optional<runtime::Receiver<DeviceEvent>> take_device_event_receiver();

    // Recreates the stream of the device with exactly this name (the sound server's inputs,
    // then outputs). False when the recording is no longer active or no such device is listed.
    // Errors: the device list's, the new stream's.
    runtime::Task<Result<bool>> attempt_device_reconnect(std::string device_name,
                                                         DeviceMonitorType type);
    // Moves system audio to this output unless not recording or already on it, and tells the
    // writer. Errors: the new stream's.
    runtime::Task<Result<void>> handle_default_output_changed(std::string new_device_name);
    // The pipeline's control channel; empty before the start and after the stop.
    std::optional<runtime::Sender<PipelineControlMsg>> pipeline_control_sender() const {
        return m_pipeline.control_sender();
    }

    // Stops capture and drains the pipeline (no time limit); errors are logged.
    runtime::Task<void> stop_streams_and_force_flush();
    // The writer's stop_and_save with the active duration. Errors: "Failed to save recording:
    // {}".
    runtime::Task<Result<void>> save_recording(ipc::AppHandle app);
    // After a failed start: winds down the pipeline and the writer and removes the new meeting
    // folder.
    runtime::Task<void> abandon();

    // Errors: RecordingState's.
    [[nodiscard]] Result<void> pause_recording();
    [[nodiscard]] Result<void> resume_recording();

private:
    RecordingManagerOptions m_options;
    std::shared_ptr<RecordingState> m_state;
    std::unique_ptr<AudioStreamManager> m_streams;
    AudioPipelineManager m_pipeline;
    std::unique_ptr<AudioDeviceMonitor> m_monitor;
    std::optional<runtime::Receiver<DeviceEvent>> m_device_events;
    std::shared_ptr<RecordingSaver> m_saver;
    std::optional<std::string> m_meeting_id;
};

}  // namespace audio
