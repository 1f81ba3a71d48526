#include "audio/device_recovery.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/recording_flags.h"
#include "audio/recording_manager.h"
#include "audio/recording_slot.h"
#include "audio/recording_state.h"
#include "ipc/app_handle.h"
#include "logging/log.h"
#include "runtime/runtime.h"
#include "runtime/sync.h"

namespace audio {
namespace {

constexpr std::string_view kModule = "device_recovery";

using Clock = std::chrono::steady_clock;
using Kind = DeviceRecoveryOp::Kind;

void warn_interface(const ipc::AppHandle& app, const std::string& meeting_id,
                    const std::string& text) {
    app.emit(
        "recording-warning",
        nlohmann::ordered_json{{"meeting_id", meeting_id}, {"error", text}, {"recoverable", true}});
}

bool still_recording(const RecordingState& state) {
    return state.is_recording() && !state.has_fatal_error();
}

long whole_seconds(Clock::duration elapsed) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

// One recording's recovery loop: its flags and the steps of its two branches.
class RecoveryTask {
public:
    RecoveryTask(ipc::AppHandle app, std::string meeting_id, std::shared_ptr<RecordingState> state,
                 RecoveryTiming timing, DeviceRecoveryRunner run)
        : m_app(std::move(app)),
          m_meeting_id(std::move(meeting_id)),
          m_state(std::move(state)),
          m_timing(timing),
          m_run(std::move(run)) {}

    runtime::Task<void> run(runtime::Receiver<DeviceEvent> events) {
        logging::info(kModule,
                      "🛰️ Device recovery + silent-stream watchdog started for meeting {}",
                      m_meeting_id);
        m_watchdog_start = Clock::now();
        auto next_tick = m_watchdog_start + m_timing.period;
        while (true) {
            if (auto event = events.try_recv()) {
                if (!still_recording(*m_state)) {
                    logging::info(kModule,
                                  "Recording no longer active — recovery task for meeting {} "
                                  "exiting",
                                  m_meeting_id);
                    break;
                }
                co_await on_event(*event);
                continue;
            }
            if (events.closed()) {
                logging::info(kModule,
                              "Device event channel closed — recovery task for meeting {} exiting",
                              m_meeting_id);
                break;
            }
            const auto now = Clock::now();
            if (now >= next_tick) {
                // Missed ticks are skipped, not made up.
                while (next_tick <= now) next_tick += m_timing.period;
                if (!co_await on_tick()) break;
                continue;
            }
            co_await runtime::sleep(std::min<Clock::duration>(m_timing.poll, next_tick - now));
        }
        logging::info(kModule, "🛰️ Device recovery task for meeting {} exited", m_meeting_id);
    }

private:
    DeviceRecoveryOp op(Kind kind, std::string name, DeviceMonitorType type) const {
        return DeviceRecoveryOp{m_meeting_id, kind, std::move(name), type};
    }

    runtime::Task<void> on_event(const DeviceEvent& event) {
        const auto label = device_label(event.device_type);
        switch (event.kind) {
            case DeviceEvent::Kind::DeviceDisconnected: {
                logging::warn(kModule,
                              "📱 {} '{}' disconnected during recording — starting reconnection",
                              label, event.device_name);
                if (!m_state->is_reconnecting())
                    warn_interface(m_app, m_meeting_id,
                                   fmt::format("{} disconnected — attempting reconnection", label));
                auto request = op(Kind::Disconnect, event.device_name, event.device_type);
                auto done = co_await m_run(std::move(request));
                if (!done)
                    logging::warn(kModule, "Failed to run disconnect handler: {}", done.error());
                break;
            }
            case DeviceEvent::Kind::DeviceReconnected: {
                logging::info(kModule, "📱 {} '{}' reappeared — attempting stream restart", label,
                              event.device_name);
                auto request = op(Kind::Reconnect, event.device_name, event.device_type);
                auto done = co_await m_run(std::move(request));
                if (!done) {
                    logging::error(kModule, "{} '{}' reconnect failed: {}", label,
                                   event.device_name, done.error());
                } else if (*done) {
                    m_restart_attempted = false;
                    logging::info(kModule, "✅ {} '{}' reconnected — recording continues", label,
                                  event.device_name);
                    warn_interface(m_app, m_meeting_id,
                                   fmt::format("{} reconnected — recording continues", label));
                } else {
                    logging::warn(
                        kModule, "{} '{}' reconnect skipped (device unavailable or stop in flight)",
                        label, event.device_name);
                }
                break;
            }
            case DeviceEvent::Kind::DeviceListChanged:
                break;
            case DeviceEvent::Kind::DefaultOutputChanged: {
                logging::info(kModule,
                              "🔊 Default output changed to '{}' — recreating system audio stream",
                              event.new_device_name);
                auto request =
                    op(Kind::DefaultOutput, event.new_device_name, DeviceMonitorType::SystemAudio);
                auto done = co_await m_run(std::move(request));
                if (!done)
                    logging::warn(kModule, "Failed to handle default output change: {}",
                                  done.error());
                break;
            }
        }
    }

    // False: leave the loop.
    runtime::Task<bool> on_tick() {
        if (!still_recording(*m_state)) {
            logging::info(kModule,
                          "Recording no longer active — recovery task for meeting {} exiting "
                          "(watchdog)",
                          m_meeting_id);
            co_return false;
        }
        if (m_state->is_paused() || m_state->is_reconnecting()) co_return true;
        const auto now = Clock::now();
        check_signal(now);
        co_return co_await check_callbacks(now);
    }

    std::string microphone_name() const {
        auto device = m_state->get_microphone_device();
        return device ? device->name : std::string("microphone");
    }

    void check_signal(Clock::time_point now) {
        const auto silence = now - m_state->last_mic_signal().value_or(m_watchdog_start);
        if (silence > m_timing.silence && !m_no_signal_warned) {
            m_no_signal_warned = true;
            const auto name = microphone_name();
            logging::warn(kModule,
                          "🔇 No-signal watchdog: mic '{}' has delivered only digital silence for "
                          "{}s — recording will have no transcript",
                          name, whole_seconds(silence));
            warn_interface(m_app, m_meeting_id,
                           fmt::format("No sound from \"{}\" — still recording, but nothing is "
                                       "being captured. Check that the right microphone is "
                                       "selected and not muted.",
                                       name));
        } else if (silence <= m_timing.silence && m_no_signal_warned) {
            m_no_signal_warned = false;
            logging::info(kModule, "🔊 No-signal watchdog: mic audio recovered — signal is back");
            warn_interface(m_app, m_meeting_id, "Microphone audio is back — recording continues");
        }
    }

    // False: the watchdog's own report ended the recording.
    runtime::Task<bool> check_callbacks(Clock::time_point now) {
        const auto activity = m_state->last_mic_activity();
        if (!activity) co_return true;
        const auto stalled = now - *activity;
        if (stalled <= m_timing.stall) {
            m_restart_attempted = false;
            co_return true;
        }
        const auto microphone = m_state->get_microphone_device();
        if (!microphone) co_return true;
        const std::string name = microphone->name;
        if (!m_restart_attempted) {
            m_restart_attempted = true;
            logging::warn(kModule,
                          "🚨 Silent-stream watchdog: no mic audio callbacks for {}s (device "
                          "'{}') — treating as recoverable device disconnect",
                          whole_seconds(stalled), name);
            m_state->report_error(AudioError::DeviceDisconnected);
            if (!still_recording(*m_state)) co_return false;
        }
        auto request = op(Kind::Reconnect, name, DeviceMonitorType::Microphone);
        auto restarted = co_await m_run(std::move(request));
        if (!restarted) {
            logging::warn(kModule,
                          "Silent-stream watchdog mic restart failed: {} — will retry in {}",
                          restarted.error(), fmt::format("{}s", whole_seconds(m_timing.period)));
        } else if (*restarted) {
            m_restart_attempted = false;
            logging::info(kModule, "✅ Silent-stream watchdog restarted the microphone stream");
            warn_interface(m_app, m_meeting_id,
                           "Microphone stream recovered — recording continues");
        } else {
            logging::warn(kModule,
                          "Silent-stream watchdog: mic '{}' not available for restart — waiting "
                          "for reconnect event",
                          name);
            auto mark = op(Kind::Disconnect, name, DeviceMonitorType::Microphone);
            (void)co_await m_run(std::move(mark));
        }
        co_return true;
    }

    ipc::AppHandle m_app;
    const std::string m_meeting_id;
    const std::shared_ptr<RecordingState> m_state;
    const RecoveryTiming m_timing;
    DeviceRecoveryRunner m_run;
    Clock::time_point m_watchdog_start;
    bool m_restart_attempted = false;
    bool m_no_signal_warned = false;
};

DeviceType recording_device_type(DeviceMonitorType type) {
    return type == DeviceMonitorType::SystemAudio ? DeviceType::System : DeviceType::Microphone;
}

// One recovery operation on the registered manager (null: none). Requires: RECORDING_MANAGER
// held for the whole operation.
runtime::Task<Result<bool>> apply_recovery_op(RecordingManager* manager,
                                              const DeviceRecoveryOp& op) {
    if (!manager || manager->meeting_id() != op.meeting_id) {
        logging::info(kModule,
                      "Skipping device recovery op — manager owns a different meeting (op for {})",
                      op.meeting_id);
        co_return false;
    }
    const auto& state = manager->recording_state();
    switch (op.kind) {
        case Kind::Disconnect: {
            logging::warn(kModule, "📱 Device disconnected: {} ({})", op.device_name,
                          device_monitor_type_name(op.device_type));
            const auto type = recording_device_type(op.device_type);
            auto device = type == DeviceType::System ? state->get_system_device()
                                                     : state->get_microphone_device();
            if (device) state->start_reconnecting(std::move(device), type);
            co_return true;
        }
        case Kind::Reconnect: {
            auto done = co_await manager->attempt_device_reconnect(op.device_name, op.device_type);
            if (!done) co_return error(done.error());
            if (!*done) co_return false;
            state->stop_reconnecting();
            co_return true;
        }
        case Kind::DefaultOutput: {
            auto done = co_await manager->handle_default_output_changed(op.device_name);
            if (!done) co_return error(done.error());
            co_return true;
        }
    }
    co_return false;
}

}  // namespace

std::string_view device_label(DeviceMonitorType type) {
    return type == DeviceMonitorType::SystemAudio ? "System audio" : "Microphone";
}

runtime::Task<Result<bool>> run_device_recovery_op(DeviceRecoveryOp op) {
    if (recording_flags::is_meeting_stopping(op.meeting_id)) {
        logging::info(kModule, "Skipping device recovery op — stop in progress for meeting {}",
                      op.meeting_id);
        co_return false;
    }
    auto apply = [&op](RecordingManager* manager) { return apply_recovery_op(manager, op); };
    co_return co_await RecordingSlot::instance().with_manager(std::move(apply));
}

runtime::Task<void> run_device_recovery_task(ipc::AppHandle app, std::string meeting_id,
                                             std::shared_ptr<RecordingState> state,
                                             runtime::Receiver<DeviceEvent> events,
                                             RecoveryTiming timing, DeviceRecoveryRunner run) {
    if (!run) run = run_device_recovery_op;
    RecoveryTask task(std::move(app), std::move(meeting_id), std::move(state), timing,
                      std::move(run));
    co_await task.run(std::move(events));
}

void spawn_device_recovery_task(ipc::AppHandle app, std::string meeting_id,
                                std::shared_ptr<RecordingState> state,
                                runtime::Receiver<DeviceEvent> events, RecoveryTiming timing,
                                DeviceRecoveryRunner run) {
    runtime::spawn(run_device_recovery_task(std::move(app), std::move(meeting_id), std::move(state),
                                            std::move(events), timing, std::move(run)));
}

}  // namespace audio
