#include "api/school/payloads.h"

#include <nlohmann/json.hpp>

#include "json/record_reader.h"

using namespace api::school;

namespace {

using P = json::Patch<std::string>;

}  // namespace

Result<CreateClassPayload> json::Decoder<CreateClassPayload>::decode(const nlohmann::json& value) {
    using T = CreateClassPayload;
    static const auto reader = json::RecordReader<T>("CreateClassPayload")
                                   .field("name", &T::name)
                                   .optional("instructor", &T::instructor)
                                   .optional("location", &T::location)
                                   .optional("color", &T::color)
                                   .field("startsOn", &T::starts_on)
                                   .field("endsOn", &T::ends_on)
                                   .field("weeklySlots", &T::weekly_slots)
                                   .field("reminderMinutesBefore", &T::reminder_minutes_before)
                                   .optional("folderId", &T::folder_id)
                                   .optional("courseId", &T::course_id)
                                   .optional("instructorId", &T::instructor_id)
                                   .optional("termId", &T::term_id)
                                   .optional("schoolId", &T::school_id);
    return reader.read(value);
}

Result<UpdateClassPayload> json::Decoder<UpdateClassPayload>::decode(const nlohmann::json& value) {
    using T = UpdateClassPayload;
    static const auto reader = json::RecordReader<T>("UpdateClassPayload")
                                   .optional("name", &T::name)
                                   .with_default("instructor", &T::instructor, P{})
                                   .with_default("location", &T::location, P{})
                                   .with_default("color", &T::color, P{})
                                   .optional("startsOn", &T::starts_on)
                                   .optional("endsOn", &T::ends_on)
                                   .optional("weeklySlots", &T::weekly_slots)
                                   .optional("reminderMinutesBefore", &T::reminder_minutes_before)
                                   .trailing("courseId", &T::course_id, P{})
                                   .trailing("instructorId", &T::instructor_id, P{})
                                   .trailing("termId", &T::term_id, P{})
                                   .trailing("schoolId", &T::school_id, P{});
    return reader.read(value);
}

Result<RescheduleOccurrencePayload> json::Decoder<RescheduleOccurrencePayload>::decode(
    const nlohmann::json& value) {
    using T = RescheduleOccurrencePayload;
    static const auto reader = json::RecordReader<T>("RescheduleOccurrencePayload")
                                   .field("classId", &T::class_id)
                                   .field("originalDate", &T::original_date)
                                   .field("slotIndex", &T::slot_index)
                                   .field("newDate", &T::new_date)
                                   .field("newStart", &T::new_start)
                                   .field("newEnd", &T::new_end)
                                   .optional("newLocation", &T::new_location)
                                   .optional("reason", &T::reason);
    return reader.read(value);
}

Result<CreateSchoolPayload> json::Decoder<CreateSchoolPayload>::decode(
    const nlohmann::json& value) {
    using T = CreateSchoolPayload;
    static const auto reader = json::RecordReader<T>("CreateSchoolPayload")
                                   .field("name", &T::name)
                                   .optional("city", &T::city)
                                   .optional("region", &T::region)
                                   .optional("country", &T::country)
                                   .optional("website", &T::website)
                                   .optional("createdByUserId", &T::created_by_user_id);
    return reader.read(value);
}

Result<CreateTermPayload> json::Decoder<CreateTermPayload>::decode(const nlohmann::json& value) {
    using T = CreateTermPayload;
    static const auto reader = json::RecordReader<T>("CreateTermPayload")
                                   .field("schoolId", &T::school_id)
                                   .field("label", &T::label)
                                   .field("kind", &T::kind)
                                   .optional("academicYear", &T::academic_year)
                                   .optional("startsOn", &T::starts_on)
                                   .optional("endsOn", &T::ends_on);
    return reader.read(value);
}

Result<CreateCoursePayload> json::Decoder<CreateCoursePayload>::decode(
    const nlohmann::json& value) {
    using T = CreateCoursePayload;
    static const auto reader = json::RecordReader<T>("CreateCoursePayload")
                                   .field("schoolId", &T::school_id)
                                   .optional("code", &T::code)
                                   .optional("title", &T::title)
                                   .optional("department", &T::department);
    return reader.read(value);
}

Result<CreateInstructorPayload> json::Decoder<CreateInstructorPayload>::decode(
    const nlohmann::json& value) {
    using T = CreateInstructorPayload;
    static const auto reader = json::RecordReader<T>("CreateInstructorPayload")
                                   .field("schoolId", &T::school_id)
                                   .field("name", &T::name)
                                   .optional("email", &T::email);
    return reader.read(value);
}
