#include "api/school/school_commands.h"

#include "api/school/pull_page.h"
#include "api/school/schedule_import.h"
#include "api/school/school.h"
#include "api/school/school_catalog.h"
#include "api/school/school_sync.h"
#include "database/manager.h"
#include "ipc/command_table.h"
#include "logging/log.h"
#include "platform/app_credentials.h"
#include "platform/credential_store.h"
#include "runtime/runtime.h"
#include "window_lifecycle/window_lifecycle.h"

template <>
struct ipc::OrderedDecoder<api::school::SchoolSyncPullData> {
    static Result<api::school::SchoolSyncPullData> decode(const nlohmann::ordered_json& value) {
        return api::school::read_pull_page(value);
    }
};

namespace api::school {
namespace {

using Database = ipc::State<database::AppState>;
using Json = nlohmann::ordered_json;
using Text = std::optional<std::string>;
template <class T>
using Task = runtime::Task<Result<T>>;

// Runs `work` with the pool on the blocking pool. Callers name the callable before awaiting
// (see runtime::spawn_blocking).
template <class F>
auto on_pool(Database state, F work)
    -> runtime::Task<std::invoke_result_t<F&, const database::Pool&>> {
    database::Pool pool = state->db_manager.pool();
    auto job = [pool, work = std::move(work)]() mutable { return work(pool); };
    co_return co_await runtime::spawn_blocking(std::move(job));
}

void register_classes(ipc::CommandTable& table) {
    table.add_async("api_school_create_class", {"payload", "state"},
                    [](CreateClassPayload payload, Database state) -> Task<Json> {
                        auto work = [payload](const database::Pool& pool) {
                            return create_class(pool, payload);
                        };
                        co_return co_await on_pool(state, std::move(work));
                    });
    table.add_async("api_school_update_class", {"classId", "patch", "state"},
                    [](std::string id, UpdateClassPayload patch, Database state) -> Task<Json> {
                        auto work = [id, patch](const database::Pool& pool) {
                            return update_class(pool, id, patch);
                        };
                        co_return co_await on_pool(state, std::move(work));
                    });
    table.add_async("api_school_get_class", {"classId", "state"},
                    [](std::string id, Database state) -> Task<Json> {
                        auto work = [id](const database::Pool& pool) {
                            return get_class(pool, id);
                        };
                        co_return co_await on_pool(state, std::move(work));
                    });
    table.add_async("api_school_list_classes", {"state"}, [](Database state) -> Task<Json> {
        auto work = [](const database::Pool& pool) { return list_classes(pool); };
        co_return co_await on_pool(state, std::move(work));
    });
    table.add_async("api_school_delete_class", {"classId", "deleteFolder", "state"},
                    [](std::string id, bool delete_folder, Database state) -> Task<Json> {
                        auto work = [id, delete_folder](const database::Pool& pool) {
                            return delete_class(pool, id, delete_folder);
                        };
                        co_return co_await on_pool(state, std::move(work));
                    });
}

void register_exceptions_and_alarms(ipc::CommandTable& table) {
    table.add_async("api_school_cancel_occurrence",
                    {"classId", "originalDate", "slotIndex", "reason", "state"},
                    [](std::string id, std::string date, int32_t slot, Text reason,
                       Database state) -> Task<Json> {
                        auto work = [=](const database::Pool& pool) {
                            return cancel_occurrence(pool, id, date, slot, reason);
                        };
                        co_return co_await on_pool(state, std::move(work));
                    });
    table.add_async("api_school_reschedule_occurrence", {"payload", "state"},
                    [](RescheduleOccurrencePayload payload, Database state) -> Task<Json> {
                        auto work = [payload](const database::Pool& pool) {
                            return reschedule_occurrence(pool, payload);
                        };
                        co_return co_await on_pool(state, std::move(work));
                    });
    table.add_async("api_school_remove_exception", {"exceptionId", "state"},
                    [](std::string id, Database state) -> Task<bool> {
                        auto work = [id](const database::Pool& pool) {
                            return remove_exception(pool, id);
                        };
                        co_return co_await on_pool(state, std::move(work));
                    });
    table.add_async("api_school_list_exceptions", {"classId", "state"},
                    [](std::string id, Database state) -> Task<Json> {
                        auto work = [id](const database::Pool& pool) {
                            return list_exceptions(pool, id);
                        };
                        co_return co_await on_pool(state, std::move(work));
                    });
    table.add_async(
        "api_school_has_alarm_fired", {"classId", "occurrenceDate", "alarmKind", "state"},
        [](std::string id, std::string date, std::string kind, Database state) -> Task<bool> {
            auto work = [=](const database::Pool& pool) {
                return has_alarm_fired(pool, id, date, kind);
            };
            co_return co_await on_pool(state, std::move(work));
        });
    table.add_async(
        "api_school_record_alarm_fired", {"classId", "occurrenceDate", "alarmKind", "state"},
        [](std::string id, std::string date, std::string kind, Database state) -> Task<Json> {
            auto work = [=](const database::Pool& pool) {
                return record_alarm_fired(pool, id, date, kind);
            };
            co_return co_await on_pool(state, std::move(work));
        });
    table.add_async("api_school_list_alarms", {"state"}, [](Database state) -> Task<Json> {
        auto work = [](const database::Pool& pool) { return list_alarms(pool); };
        co_return co_await on_pool(state, std::move(work));
    });
}

void register_catalog(ipc::CommandTable& table) {
    using Limit = std::optional<int64_t>;
    table.add_async("api_school_create_or_find_school", {"payload", "state"},
                    [](CreateSchoolPayload payload, Database state) -> Task<Json> {
                        auto work = [payload](const database::Pool& pool) {
                            return create_or_find_school(pool, payload);
                        };
                        co_return co_await on_pool(state, std::move(work));
                    });
    table.add_async("api_school_list_schools", {"query", "limit", "state"},
                    [](Text query, Limit limit, Database state) -> Task<Json> {
                        auto work = [=](const database::Pool& pool) {
                            return list_schools(pool, query, limit);
                        };
                        co_return co_await on_pool(state, std::move(work));
                    });
    table.add_async("api_school_create_or_find_term", {"payload", "state"},
                    [](CreateTermPayload payload, Database state) -> Task<Json> {
                        auto work = [payload](const database::Pool& pool) {
                            return create_or_find_term(pool, payload);
                        };
                        co_return co_await on_pool(state, std::move(work));
                    });
    table.add_async("api_school_list_terms", {"schoolId", "query", "limit", "state"},
                    [](std::string school, Text query, Limit limit, Database state) -> Task<Json> {
                        auto work = [=](const database::Pool& pool) {
                            return list_terms(pool, school, query, limit);
                        };
                        co_return co_await on_pool(state, std::move(work));
                    });
    table.add_async("api_school_create_or_find_course", {"payload", "state"},
                    [](CreateCoursePayload payload, Database state) -> Task<Json> {
                        auto work = [payload](const database::Pool& pool) {
                            return create_or_find_course(pool, payload);
                        };
                        co_return co_await on_pool(state, std::move(work));
                    });
    table.add_async("api_school_list_courses", {"schoolId", "query", "limit", "state"},
                    [](std::string school, Text query, Limit limit, Database state) -> Task<Json> {
                        auto work = [=](const database::Pool& pool) {
                            return list_courses(pool, school, query, limit);
                        };
                        co_return co_await on_pool(state, std::move(work));
                    });
    table.add_async("api_school_create_or_find_instructor", {"payload", "state"},
                    [](CreateInstructorPayload payload, Database state) -> Task<Json> {
                        auto work = [payload](const database::Pool& pool) {
                            return create_or_find_instructor(pool, payload);
                        };
                        co_return co_await on_pool(state, std::move(work));
                    });
    table.add_async("api_school_list_instructors", {"schoolId", "query", "limit", "state"},
                    [](std::string school, Text query, Limit limit, Database state) -> Task<Json> {
                        auto work = [=](const database::Pool& pool) {
                            return list_instructors(pool, school, query, limit);
                        };
                        co_return co_await on_pool(state, std::move(work));
                    });
}

void register_sync(ipc::CommandTable& table) {
    table.add_async(
        "api_school_list_classes_for_sync", {"state"}, [](Database state) -> Task<Json> {
            auto work = [](const database::Pool& pool) { return list_classes_for_sync(pool); };
            co_return co_await on_pool(state, std::move(work));
        });
    table.add_async("api_school_list_exceptions_for_sync", {"classId", "state"},
                    [](std::string id, Database state) -> Task<Json> {
                        auto work = [id](const database::Pool& pool) {
                            return list_exceptions_for_sync(pool, id);
                        };
                        co_return co_await on_pool(state, std::move(work));
                    });
    table.add_async(
        "api_school_list_folders_for_sync", {"state"}, [](Database state) -> Task<Json> {
            auto work = [](const database::Pool& pool) { return list_folders_for_sync(pool); };
            co_return co_await on_pool(state, std::move(work));
        });
    table.add_async("school_sync_import", {"app", "data", "state"},
                    [](ipc::AppHandle app, ipc::InDocumentOrder<SchoolSyncPullData> data,
                       Database state) -> Task<Json> {
                        auto page = std::make_shared<SchoolSyncPullData>(std::move(data.value));
                        auto work = [page](const database::Pool& pool) {
                            return import_page(pool, *page);
                        };
                        auto outcome = co_await on_pool(state, std::move(work));
                        if (!outcome) co_return error(outcome.error());
                        // After the commit, so that a listener that reloads sees the rows.
                        if (!outcome->empty)
                            app.emit_ordered("school-sync-imported", imported_counts(*page));
                        Json out = Json::object();
                        out["imported"] = outcome->imported;
                        co_return out;
                    });
    table.keep_document_order("school_sync_import");
    table.add_async("school_sync_clear_local_db", {"state"}, [](Database state) -> Task<void> {
        auto work = [](const database::Pool& pool) { return clear_local_db(pool); };
        co_return co_await on_pool(state, std::move(work));
    });
    table.add_async("api_school_import_schedule_from_image",
                    {"app", "imageBytes", "mediaType", "apiKey", "state"},
                    [](ipc::AppHandle app, std::vector<std::uint8_t> image, std::string media_type,
                       Text key, Database state) -> Task<Json> {
                        auto keys = platform::credential_store(app);
                        auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(image));
                        auto work = [=](const database::Pool& pool) {
                            return import_schedule_from_image(pool, *keys, *bytes, media_type, key,
                                                              VisionOptions::from_environment());
                        };
                        co_return co_await on_pool(state, std::move(work));
                    });
    // A page in another window (an overlay) must not wipe the library or write pulled rows.
    for (const char* name : {"school_sync_import", "school_sync_clear_local_db",
                             "api_school_import_schedule_from_image"})
        table.restrict_to_windows(name, {window_lifecycle::kMainWindow});
}

}  // namespace

void register_commands(ipc::CommandTable& table) {
    register_classes(table);
    register_exceptions_and_alarms(table);
    register_catalog(table);
    register_sync(table);
}

}  // namespace api::school
