#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "api/school/payloads.h"
#include "database/forward.h"
#include "result.h"

// The class, occurrence-exception, alarm-log and sync-list commands. Each answers the JSON
// the interface receives, or the error text; a database failure is logged as
// "{command} failed: {error}". Blocking: run them on the blocking pool.
namespace api::school {

Result<nlohmann::ordered_json> create_class(const database::Pool& pool,
                                            const CreateClassPayload& payload);
// Errors: "Class not found" (no row, or nothing to change), "Class disappeared after update".
Result<nlohmann::ordered_json> update_class(const database::Pool& pool, const std::string& class_id,
                                            const UpdateClassPayload& patch);
// The record, deleted or not, or null.
Result<nlohmann::ordered_json> get_class(const database::Pool& pool, const std::string& class_id);
Result<nlohmann::ordered_json> list_classes(const database::Pool& pool);
// {"deleted", "folderDeleted"}.
Result<nlohmann::ordered_json> delete_class(const database::Pool& pool, const std::string& class_id,
                                            bool delete_folder);

Result<nlohmann::ordered_json> cancel_occurrence(const database::Pool& pool,
                                                 const std::string& class_id,
                                                 const std::string& original_date,
                                                 int32_t slot_index,
                                                 const std::optional<std::string>& reason);
Result<nlohmann::ordered_json> reschedule_occurrence(const database::Pool& pool,
                                                     const RescheduleOccurrencePayload& payload);
Result<bool> remove_exception(const database::Pool& pool, const std::string& exception_id);
Result<nlohmann::ordered_json> list_exceptions(const database::Pool& pool,
                                               const std::string& class_id);

Result<bool> has_alarm_fired(const database::Pool& pool, const std::string& class_id,
                             const std::string& occurrence_date, const std::string& alarm_kind);
Result<nlohmann::ordered_json> record_alarm_fired(const database::Pool& pool,
                                                  const std::string& class_id,
                                                  const std::string& occurrence_date,
                                                  const std::string& alarm_kind);
Result<nlohmann::ordered_json> list_alarms(const database::Pool& pool);

// Every row, soft-deleted ones included, for the sync driver to filter.
Result<nlohmann::ordered_json> list_classes_for_sync(const database::Pool& pool);
Result<nlohmann::ordered_json> list_exceptions_for_sync(const database::Pool& pool,
                                                        const std::string& class_id);
Result<nlohmann::ordered_json> list_folders_for_sync(const database::Pool& pool);

}  // namespace api::school
