#include "database/models/school_catalog.h"

#include <nlohmann/json.hpp>

#include "database/connection.h"

namespace database::models {
namespace {

nlohmann::ordered_json nullable(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json nullable(const std::optional<DateTimeUtc>& value) {
    return value ? nlohmann::ordered_json(format_rfc3339_z(*value))
                 : nlohmann::ordered_json(nullptr);
}

using Text = std::optional<std::string>;
using Time = std::optional<UtcTime>;

}  // namespace

Result<SchoolModel> SchoolModel::from_row(const Row& row) {
    SchoolModel s;
    s.id = TRY(row.get<std::string>("id"));
    s.name = TRY(row.get<std::string>("name"));
    s.normalized_name = TRY(row.get<std::string>("normalized_name"));
    s.city = TRY(row.get<Text>("city"));
    s.region = TRY(row.get<Text>("region"));
    s.country = TRY(row.get<Text>("country"));
    s.website = TRY(row.get<Text>("website"));
    s.created_at = TRY(row.get<UtcTime>("created_at"));
    s.updated_at = TRY(row.get<UtcTime>("updated_at"));
    s.merged_into_id = TRY(row.get<Text>("merged_into_id"));
    s.source = TRY(row.get<Text>("source"));
    s.created_by_user_id = TRY(row.get<Text>("created_by_user_id"));
    s.verified_at = TRY(row.get<Time>("verified_at"));
    return s;
}

Result<TermModel> TermModel::from_row(const Row& row) {
    TermModel t;
    t.id = TRY(row.get<std::string>("id"));
    t.school_id = TRY(row.get<std::string>("school_id"));
    t.label = TRY(row.get<std::string>("label"));
    t.kind = TRY(row.get<std::string>("kind"));
    t.academic_year = TRY(row.get<Text>("academic_year"));
    t.starts_on = TRY(row.get<Text>("starts_on"));
    t.ends_on = TRY(row.get<Text>("ends_on"));
    t.created_at = TRY(row.get<UtcTime>("created_at"));
    t.updated_at = TRY(row.get<Time>("updated_at"));
    return t;
}

Result<CourseModel> CourseModel::from_row(const Row& row) {
    CourseModel c;
    c.id = TRY(row.get<std::string>("id"));
    c.school_id = TRY(row.get<std::string>("school_id"));
    c.code = TRY(row.get<Text>("code"));
    c.title = TRY(row.get<Text>("title"));
    c.normalized_code = TRY(row.get<Text>("normalized_code"));
    c.normalized_title = TRY(row.get<Text>("normalized_title"));
    c.department = TRY(row.get<Text>("department"));
    c.created_at = TRY(row.get<UtcTime>("created_at"));
    c.updated_at = TRY(row.get<Time>("updated_at"));
    return c;
}

Result<InstructorModel> InstructorModel::from_row(const Row& row) {
    InstructorModel i;
    i.id = TRY(row.get<std::string>("id"));
    i.school_id = TRY(row.get<std::string>("school_id"));
    i.name = TRY(row.get<std::string>("name"));
    i.normalized_name = TRY(row.get<std::string>("normalized_name"));
    i.email = TRY(row.get<Text>("email"));
    i.created_at = TRY(row.get<UtcTime>("created_at"));
    i.updated_at = TRY(row.get<Time>("updated_at"));
    return i;
}

nlohmann::ordered_json to_json(const SchoolModel& m) {
    nlohmann::ordered_json out;
    out["id"] = m.id;
    out["name"] = m.name;
    out["normalized_name"] = m.normalized_name;
    out["city"] = nullable(m.city);
    out["region"] = nullable(m.region);
    out["country"] = nullable(m.country);
    out["website"] = nullable(m.website);
    out["created_at"] = format_rfc3339_z(m.created_at);
    out["updated_at"] = format_rfc3339_z(m.updated_at);
    out["merged_into_id"] = nullable(m.merged_into_id);
    out["source"] = nullable(m.source);
    out["created_by_user_id"] = nullable(m.created_by_user_id);
    out["verified_at"] = nullable(m.verified_at);
    return out;
}

nlohmann::ordered_json to_json(const TermModel& m) {
    nlohmann::ordered_json out;
    out["id"] = m.id;
    out["school_id"] = m.school_id;
    out["label"] = m.label;
    out["kind"] = m.kind;
    out["academic_year"] = nullable(m.academic_year);
    out["starts_on"] = nullable(m.starts_on);
    out["ends_on"] = nullable(m.ends_on);
    out["created_at"] = format_rfc3339_z(m.created_at);
    out["updated_at"] = nullable(m.updated_at);
    return out;
}

nlohmann::ordered_json to_json(const CourseModel& m) {
    nlohmann::ordered_json out;
    out["id"] = m.id;
    out["school_id"] = m.school_id;
    out["code"] = nullable(m.code);
    out["title"] = nullable(m.title);
    out["normalized_code"] = nullable(m.normalized_code);
    out["normalized_title"] = nullable(m.normalized_title);
    out["department"] = nullable(m.department);
    out["created_at"] = format_rfc3339_z(m.created_at);
    out["updated_at"] = nullable(m.updated_at);
    return out;
}

nlohmann::ordered_json to_json(const InstructorModel& m) {
    nlohmann::ordered_json out;
    out["id"] = m.id;
    out["school_id"] = m.school_id;
    out["name"] = m.name;
    out["normalized_name"] = m.normalized_name;
    out["email"] = nullable(m.email);
    out["created_at"] = format_rfc3339_z(m.created_at);
    out["updated_at"] = nullable(m.updated_at);
    return out;
}

}  // namespace database::models
