#pragma once

#include "audio/recording_control.h"

namespace murnavel {

// The hook itself: reads both configurations ("unknown" where one cannot be read) and calls
// analytics' track_meeting_ended with the report's figures.
audio::recording_commands::MeetingEndedHook meeting_end_hook();

// Points the recording stop's meeting-end hook at the analytics client: the transcription and
// summary configurations are read, then "meeting_ended" is sent.
void install_meeting_end_analytics();

}  // namespace murnavel
