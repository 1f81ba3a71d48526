#include "audio/recording_queries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/recording_control.h"
#include "audio/recording_flags.h"
#include "audio/recording_manager.h"
#include "audio/recording_preferences.h"
#include "audio/recording_saver.h"
#include "audio/recording_slot.h"
#include "database/connection.h"
#include "database/dates.h"
#include "database/manager.h"
#include "ipc/command_table.h"
#include "logging/log.h"
#include "paths/paths.h"
#include "runtime/runtime.h"
#include "runtime/sync.h"
#include "utils/text.h"

namespace audio::recording_queries {
namespace {

constexpr std::string_view kModule = "recording_queries";

using AppStateRef = ipc::State<database::AppState>;
using Ordered = nlohmann::ordered_json;
namespace fs = std::filesystem;
namespace flags = recording_flags;

Ordered optional_number(const std::optional<double>& value) {
    return value ? Ordered(*value) : Ordered(nullptr);
}

runtime::Task<Ordered> get_recording_state_extended() {
    const bool recording = flags::is_recording();
    const bool paused = flags::is_paused();
    const auto meeting_id = flags::current_meeting_id();
    Ordered state = {{"is_recording", recording},
                     {"is_paused", paused},
                     {"meeting_id", meeting_id ? Ordered(*meeting_id) : Ordered(nullptr)},
                     {"is_active", false},
                     {"recording_duration", nullptr},
                     {"active_duration", nullptr},
                     {"total_pause_duration", 0.0},
                     {"current_pause_duration", nullptr}};
    auto read = [&](RecordingManager* manager) {
        if (!manager) return;
        const auto& recording_state = manager->recording_state();
        state["is_active"] = recording && !paused;
        state["recording_duration"] = optional_number(recording_state->get_recording_duration());
        state["active_duration"] =
            optional_number(recording_state->get_active_recording_duration());
        state["total_pause_duration"] = recording_state->get_total_pause_duration();
        state["current_pause_duration"] =
            optional_number(recording_state->get_current_pause_duration());
    };
    co_await RecordingSlot::instance().with_manager(std::move(read));
    co_return state;
}

// Reads one thing of the registered manager's writer; `absent` without a manager.
template <class F>
runtime::Task<Ordered> from_writer(F read, Ordered absent = nullptr) {
    auto from = [&read, &absent](RecordingManager* manager) -> Ordered {
        if (!manager) return absent;
        return read(*manager->recording_saver());
    };
    co_return co_await RecordingSlot::instance().with_manager(std::move(from));
}

struct OrphanMeeting {
    std::string id;
    std::string title;
    std::string status;
};

// The meetings left "recording" or "processing", `keep` (a live recording's) left out.
Result<std::vector<OrphanMeeting>> orphan_meetings(const database::Pool& pool,
                                                   const std::string& keep) {
    auto connection = TRY(pool.acquire());
    auto statement = TRY(connection->prepare(
        "SELECT id, title, status FROM meetings WHERE status IN ('recording', 'processing') "
        "AND id <> ?1"));
    TRY(statement.bind_all(keep));
    return statement.fetch_all([](const database::Row& row) -> Result<OrphanMeeting> {
        return OrphanMeeting{TRY(row.get<std::string>("id")), TRY(row.get<std::string>("title")),
                             TRY(row.get<std::string>("status"))};
    });
}

// The repair's two updates; `keep` is left out of the first. Errors: the two failure texts.
Result<std::int64_t> clear_orphans(const database::Pool& pool, const std::string& keep) {
    auto connection = pool.acquire();
    if (!connection)
        return error(fmt::format("Failed to finalize orphan meetings: {}", connection.error()));
    const auto now = database::format_rfc3339(database::now_utc());
    auto meetings = (*connection)
                        ->execute(
                            "UPDATE meetings SET status = 'interrupted', updated_at = ?1 "
                            "WHERE status IN ('recording', 'processing') AND id <> ?2",
                            now, keep);
    if (!meetings)
        return error(fmt::format("Failed to finalize orphan meetings: {}", meetings.error()));
    auto summaries = (*connection)
                         ->execute(
                             "UPDATE meetings SET auto_summary_state = 'failed', "
                             "updated_at = ?1 WHERE auto_summary_state IN ('requested', "
                             "'running')",
                             now);
    if (!summaries)
        return error(fmt::format("Failed to clear stuck summary state: {}", summaries.error()));
    return *meetings + *summaries;
}

runtime::Task<Result<Ordered>> repair_recording_blockers(ipc::AppHandle app, AppStateRef state,
                                                         bool dry_run) {
    const bool capture_active = flags::is_audio_capture_active();
    const bool recording = flags::is_recording();
    const bool paused = flags::is_paused();
    const auto meeting_id = flags::current_meeting_id();
    // A live recording is no blocker: its meeting stays out and its flags stay set.
    const bool live = RecordingSlot::instance().has_manager();
    const std::string keep = live && meeting_id ? *meeting_id : std::string();
    const database::Pool pool = state->db_manager.pool();
    auto query = [pool, keep] { return orphan_meetings(pool, keep); };
    auto orphans = co_await runtime::spawn_blocking(std::move(query));
    if (!orphans)
        co_return error(fmt::format("Failed to query orphan meetings: {}", orphans.error()));
    std::int64_t cleared = 0;
    if (!dry_run) {
        if (!live) {
            if (auto reset = recording_commands::force_reset_recording_state(app); !reset)
                logging::warn(kModule, "Force reset during repair refused: {}", reset.error());
        } else {
            logging::info(kModule, "Repair leaves the running recording of meeting {} alone", keep);
        }
        auto clear = [pool, keep] { return clear_orphans(pool, keep); };
        auto done = co_await runtime::spawn_blocking(std::move(clear));
        if (!done) co_return error(done.error());
        cleared = *done;
        logging::info(kModule,
                      "🔧 repair_recording_blockers(repair): capture_active_before={}, "
                      "is_recording_before={}, is_paused_before={}, "
                      "current_meeting_id_before={}, orphans={}, cleared={}",
                      capture_active, recording, paused,
                      meeting_id ? fmt::format("Some({:?})", *meeting_id) : std::string("None"),
                      orphans->size(), cleared);
    }
    Ordered list = Ordered::array();
    for (const auto& orphan : *orphans)
        list.push_back({{"id", orphan.id}, {"title", orphan.title}, {"status", orphan.status}});
    co_return Ordered{
        {"capture_active_before", capture_active},
        {"is_recording_before", recording},
        {"is_paused_before", paused},
        {"current_meeting_id_before", meeting_id ? Ordered(*meeting_id) : Ordered(nullptr)},
        {"orphan_meetings", std::move(list)},
        {"cleared_count", cleared}};
}

// Whether `path` is `folder` or lies below it, compared by whole components.
bool inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (const auto& part : folder) {
        if (part.empty()) continue;  // a trailing separator
        if (p == path.end() || *p != part) return false;
        ++p;
    }
    return true;
}

// `path` with its existing part resolved (links followed) and the rest appended; the count of
// the components that do not exist yet.
Result<std::pair<fs::path, std::size_t>> resolve_deepest(const fs::path& path) {
    fs::path existing = path;
    std::vector<fs::path> missing;
    std::error_code ec;
    while (!fs::exists(fs::symlink_status(existing, ec)) && existing.has_relative_path()) {
        missing.push_back(existing.filename());
        existing = existing.parent_path();
    }
    auto resolved = fs::canonical(existing, ec);
    if (ec) return error(ec.message());
    for (auto part = missing.rbegin(); part != missing.rend(); ++part) resolved /= *part;
    return std::pair{resolved, missing.size()};
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    int get() const { return m_fd; }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

std::string errno_text() {
    return std::strerror(errno);
}

}  // namespace

Result<void> save_transcript_in(const fs::path& root, const std::string& file_path,
                                const std::string& content) {
    logging::info(kModule, "Saving transcript to: {}", file_path);
    const fs::path path(file_path);
    const auto name = path.filename();
    if (name.empty() || name == "." || name == "..") return error("Invalid file path: no filename");
    const auto parent = path.parent_path();
    if (parent.empty()) return error("Invalid file path: no parent directory");
    if (!paths::resolve(paths::BaseDirectory::Home))
        return error("Cannot determine home directory for path validation");

    std::error_code ec;
    if (auto made = ensure_recordings_directory(root); !made)
        return error(fmt::format("Failed to create directory: {}", made.error()));
    const auto allowed = fs::canonical(root, ec);
    if (ec) return error("Transcript path outside allowed directory");
    const auto absolute = fs::absolute(parent, ec).lexically_normal();
    if (ec) return error(fmt::format("Invalid transcript path: {}", ec.message()));
    auto resolved = resolve_deepest(absolute);
    if (!resolved) return error(fmt::format("Invalid transcript path: {}", resolved.error()));
    const auto& [folder, missing] = *resolved;
    if (!inside(folder, allowed)) return error("Transcript path outside allowed directory");

    // Down from the allowed folder one component at a time, never through a link.
    Descriptor directory(::open(allowed.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) return error(fmt::format("Invalid transcript path: {}", errno_text()));
    for (const auto& part : folder.lexically_relative(allowed)) {
        if (part.empty() || part == ".") continue;
        if (::mkdirat(directory.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
            return error(fmt::format("Failed to create directory: {}", errno_text()));
        Descriptor next(::openat(directory.get(), part.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0)
            return error(
                (missing > 0 ? "Failed to create directory: " : "Invalid transcript path: ") +
                errno_text());
        directory = std::move(next);
    }
    Descriptor file(::openat(directory.get(), name.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0) return error(fmt::format("Failed to write transcript: {}", errno_text()));
    std::size_t written = 0;
    while (written < content.size()) {
        const auto n = ::write(file.get(), content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return error(fmt::format("Failed to write transcript: {}", errno_text()));
        written += static_cast<std::size_t>(n);
    }
    logging::info(kModule, "Transcript saved successfully");
    return {};
}

void register_commands(ipc::CommandTable& table) {
    table.add_sync("is_recording", {}, [] { return flags::is_recording(); });
    table.add_async("get_recording_state_extended", {},
                    [] { return get_recording_state_extended(); });
    table.add_async("get_recording_meeting_name", {}, [] {
        return from_writer([](const RecordingSaver& writer) {
            auto name = writer.meeting_name();
            return name ? Ordered(*name) : Ordered(nullptr);
        });
    });
    table.add_async("get_meeting_folder_path", {}, [] {
        return from_writer([](const RecordingSaver& writer) {
            auto folder = writer.meeting_folder();
            return folder ? Ordered(utils::to_valid_utf8(folder->string())) : Ordered(nullptr);
        });
    });
    table.add_async("get_transcript_history", {}, [] {
        return from_writer(
            [](const RecordingSaver& writer) {
                Ordered list = Ordered::array();
                for (const auto& segment : writer.get_transcript_segments())
                    list.push_back(segment_json(segment));
                return list;
            },
            Ordered::array());
    });
    table.add_async("repair_recording_blockers", {"app", "state", "dryRun"},
                    [](ipc::AppHandle app, AppStateRef state, bool dry_run) {
                        return repair_recording_blockers(std::move(app), std::move(state), dry_run);
                    });
    table.add_sync_blocking(
        "save_transcript", {"filePath", "content"}, [](std::string path, std::string content) {
            return save_transcript_in(get_default_recordings_folder(), path, content);
        });
}

}  // namespace audio::recording_queries
