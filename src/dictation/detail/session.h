#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "dictation/state.h"
#include "ipc/forward.h"
#include "runtime/task.h"

// What the dictation session's three parts share: its state (session_state.cpp), its socket
// task (socket_task.cpp) and its control (session.cpp). Only for those files.
// Thread-safety: any thread.
namespace dictation::detail {

inline constexpr std::string_view kSessionModule = "dictation";

void emit(const ipc::AppHandle& app, std::string_view name, const nlohmann::ordered_json& value);
// "Some(\"text\")" or "None", as the session's logs print an optional text.
std::string debug_text(const std::optional<std::string>& text);

// The credentials set now; empty when there are none.
std::optional<AuthConfig> current_auth();
void clear_auth();
// The utterance is abandoned: the socket task sends the cancel frame and closes, and the slot
// is emptied at once so that the next start connects anew.
runtime::Task<void> cancel_socket();

// The last finished session pasted the raw text (no correction came).
void set_last_raw_fallback(bool raw_fallback);
// The session generation: every start and every finish moves it on, so a finished session's
// delayed reset only runs while no newer session has begun. Answers the new value.
std::uint64_t advance_generation();
std::uint64_t generation();

}  // namespace dictation::detail
