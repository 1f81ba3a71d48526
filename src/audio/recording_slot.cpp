#include "audio/recording_slot.h"

#include "audio/recording_manager.h"
#include "audio/recording_saver.h"

namespace audio {

RecordingSlot& RecordingSlot::instance() {
    static RecordingSlot slot;
    return slot;
}

detail::RecordingFlagsState& detail::recording_flags_state() {
    return RecordingSlot::instance().flags();
}

RecordingSlot::RecordingSlot() = default;
RecordingSlot::~RecordingSlot() = default;

runtime::Task<void> RecordingSlot::register_manager(std::string meeting_id,
                                                    std::unique_ptr<RecordingManager> manager) {
    auto locking = m_manager_lock.lock();
    auto lock = co_await locking;
    {
        std::lock_guard writers(m_writers_mutex);
        m_writers[meeting_id] = manager->recording_saver();
    }
    m_manager = std::move(manager);  // a manager still held is dropped
    m_has_manager.store(true);
}

runtime::Task<std::unique_ptr<RecordingManager>> RecordingSlot::take_manager(
    std::optional<std::string> meeting_id) {
    auto locking = m_manager_lock.lock();
    auto lock = co_await locking;
    if (!m_manager || (meeting_id && m_manager->meeting_id() != *meeting_id))
        co_return std::unique_ptr<RecordingManager>();
    m_has_manager.store(false);
    co_return std::move(m_manager);
}

void RecordingSlot::set_transcription_task(transcription::TranscriptionTaskHandle handle) {
    std::lock_guard lock(m_transcription_mutex);
    m_transcription = std::move(handle);
}

std::optional<transcription::TranscriptionTaskHandle> RecordingSlot::take_transcription_task() {
    std::lock_guard lock(m_transcription_mutex);
    return std::exchange(m_transcription, std::nullopt);
}

std::shared_ptr<RecordingSaver> RecordingSlot::writer_for(std::string_view meeting_id) const {
    std::lock_guard lock(m_writers_mutex);
    auto found = m_writers.find(meeting_id);
    return found == m_writers.end() ? nullptr : found->second;
}

void RecordingSlot::unregister_writer(const std::string& meeting_id, const RecordingSaver* writer) {
    std::lock_guard lock(m_writers_mutex);
    auto found = m_writers.find(meeting_id);
    if (found != m_writers.end() && found->second.get() == writer) m_writers.erase(found);
}

}  // namespace audio
