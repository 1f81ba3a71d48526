#include "database/builtin_templates.h"

#include <array>

#include "embedded.h"

MURNAVEL_DECLARE_EMBEDDED(template_daily_standup);
MURNAVEL_DECLARE_EMBEDDED(template_standard_meeting);
MURNAVEL_DECLARE_EMBEDDED(template_project_sync);
MURNAVEL_DECLARE_EMBEDDED(template_retrospective);
MURNAVEL_DECLARE_EMBEDDED(template_sales_marketing_client_call);
MURNAVEL_DECLARE_EMBEDDED(template_psychatric_session);

namespace database {
namespace {

std::string_view text(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::span<const BuiltinTemplate> builtin_templates() {
    // The sixth id is spelled as stored by every earlier launch.
    static const std::array<BuiltinTemplate, 6> list{{
        {"daily_standup", text(MURNAVEL_EMBEDDED(template_daily_standup))},
        {"standard_meeting", text(MURNAVEL_EMBEDDED(template_standard_meeting))},
        {"project_sync", text(MURNAVEL_EMBEDDED(template_project_sync))},
        {"retrospective", text(MURNAVEL_EMBEDDED(template_retrospective))},
        {"sales_marketing_client_call",
         text(MURNAVEL_EMBEDDED(template_sales_marketing_client_call))},
        {"psychatric_session", text(MURNAVEL_EMBEDDED(template_psychatric_session))},
    }};
    return list;
}

}  // namespace database
