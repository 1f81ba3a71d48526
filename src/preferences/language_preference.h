#pragma once

#include <coroutine>
#include <functional>
#include <string>

#include "database/forward.h"
#include "ipc/forward.h"
#include "result.h"
#include "runtime/task.h"

// The process-wide language preference and the flag that says the stored one was loaded.
// Thread-safety: any thread.
namespace preferences {

// The language every subsystem writes user text in: "en" until one is stored or found.
// Never touches the database, never fails; safe from synchronous code.
std::string get_language_preference_internal();
// Replaces the process-wide language (the commands and the start-up load do this).
void set_language_preference_cache(const std::string& language);

// True once the start-up load tried to read the stored language; never reset.
bool is_language_pref_loaded();
// Sets the flag and wakes every waiter.
void mark_language_pref_loaded();
// Returns at once when the flag is set, else when it becomes set.
runtime::Task<void> wait_language_pref_loaded();

// The start-up load: a stored value replaces the cache; then the flag is set, whether a
// value was found, none was, or the read failed.
void load_stored_language(const database::Pool& pool);

// What the language commands need of the on-device language model; registered as a
// managed state by that subsystem. Without it no model counts as loaded.
struct LocalModelSwap {
    // True when the engine's model slot can be read at once and holds a loaded model;
    // must never wait.
    std::function<bool()> model_loaded_now;
    // Makes the model for `language` ready (downloads, then loads or swaps); answers the
    // model file's path.
    std::function<runtime::Task<Result<std::string>>(ipc::AppHandle, std::string language)>
        ensure_ready_for_language;
};

// Upper-cased, trimmed two-letter code A-Z.
// Errors: "country must not be empty", "country must be ISO 3166-1 alpha-2; got \"...\"".
[[nodiscard]] Result<std::string> normalize_alpha2(const std::string& input);

}  // namespace preferences
