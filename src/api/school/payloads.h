#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "json/decode.h"
#include "json/patch.h"
#include "result.h"

// The school commands' record arguments, read from an object (camelCase keys) or a
// positional array.
namespace api::school {

struct CreateClassPayload {
    std::string name;
    std::optional<std::string> instructor;
    std::optional<std::string> location;
    std::optional<std::string> color;
    std::string starts_on;
    std::string ends_on;
    std::string weekly_slots;
    int32_t reminder_minutes_before = 0;
    std::optional<std::string> folder_id;
    std::optional<std::string> course_id;
    std::optional<std::string> instructor_id;
    std::optional<std::string> term_id;
    std::optional<std::string> school_id;
};

// For name, the dates, the slots and the lead time null is no change; the seven nullable
// columns keep absent, null and a value apart.
struct UpdateClassPayload {
    std::optional<std::string> name;
    json::Patch<std::string> instructor;
    json::Patch<std::string> location;
    json::Patch<std::string> color;
    std::optional<std::string> starts_on;
    std::optional<std::string> ends_on;
    std::optional<std::string> weekly_slots;
    std::optional<int32_t> reminder_minutes_before;
    json::Patch<std::string> course_id;
    json::Patch<std::string> instructor_id;
    json::Patch<std::string> term_id;
    json::Patch<std::string> school_id;
};

struct RescheduleOccurrencePayload {
    std::string class_id;
    std::string original_date;
    int32_t slot_index = 0;
    std::string new_date;
    std::string new_start;
    std::string new_end;
    std::optional<std::string> new_location;
    std::optional<std::string> reason;
};

struct CreateSchoolPayload {
    std::string name;
    std::optional<std::string> city;
    std::optional<std::string> region;
    std::optional<std::string> country;
    std::optional<std::string> website;
    std::optional<std::string> created_by_user_id;
};

struct CreateTermPayload {
    std::string school_id;
    std::string label;
    std::string kind;
    std::optional<std::string> academic_year;
    std::optional<std::string> starts_on;
    std::optional<std::string> ends_on;
};

struct CreateCoursePayload {
    std::string school_id;
    std::optional<std::string> code;
    std::optional<std::string> title;
    std::optional<std::string> department;
};

struct CreateInstructorPayload {
    std::string school_id;
    std::string name;
    std::optional<std::string> email;
};

}  // namespace api::school

#define MURNAVEL_SCHOOL_DECODER(T)                                         \
    template <>                                                            \
    struct json::Decoder<api::school::T> {                                 \
        static Result<api::school::T> decode(const nlohmann::json& value); \
    };
MURNAVEL_SCHOOL_DECODER(CreateClassPayload)
MURNAVEL_SCHOOL_DECODER(UpdateClassPayload)
MURNAVEL_SCHOOL_DECODER(RescheduleOccurrencePayload)
MURNAVEL_SCHOOL_DECODER(CreateSchoolPayload)
MURNAVEL_SCHOOL_DECODER(CreateTermPayload)
MURNAVEL_SCHOOL_DECODER(CreateCoursePayload)
MURNAVEL_SCHOOL_DECODER(CreateInstructorPayload)
#undef MURNAVEL_SCHOOL_DECODER
