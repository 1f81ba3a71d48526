#include "database/migrations.h"

#include <array>

#include "embedded.h"

MURNAVEL_DECLARE_EMBEDDED(migration_20250916100000);
MURNAVEL_DECLARE_EMBEDDED(migration_20250920155811);
MURNAVEL_DECLARE_EMBEDDED(migration_20251006000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20251010153942);
MURNAVEL_DECLARE_EMBEDDED(migration_20251113000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20251113000001);
MURNAVEL_DECLARE_EMBEDDED(migration_20251113000002);
MURNAVEL_DECLARE_EMBEDDED(migration_20251116000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20251117000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20251219000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20251219120000);
MURNAVEL_DECLARE_EMBEDDED(migration_20251220000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20251223000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20251223010000);
MURNAVEL_DECLARE_EMBEDDED(migration_20251228000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20251229000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260115000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260116000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260120000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260205000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260220000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260220100000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260221000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260221100000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260222100000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260222200000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260223000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260224000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260224000001);
MURNAVEL_DECLARE_EMBEDDED(migration_20260317000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260406000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260410180000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260413000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260414000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260419000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260427000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260428000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260504000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260505000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260506000000);
MURNAVEL_DECLARE_EMBEDDED(migration_20260506000001);
MURNAVEL_DECLARE_EMBEDDED(migration_20260706000000);

namespace database {
namespace {

std::string_view text(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::span<const Migration> embedded_migrations() {
    // Append only: a released script is never edited, since its checksum is checked at
    // every start.
    static const std::array<Migration, 42> list{{
        {20250916100000, "initial schema", text(MURNAVEL_EMBEDDED(migration_20250916100000))},
        {20250920155811, "add openrouter api key",
         text(MURNAVEL_EMBEDDED(migration_20250920155811))},
        {20251006000000, "add audio sync fields",
         text(MURNAVEL_EMBEDDED(migration_20251006000000))},
        {20251010153942, "add ollama endpoint", text(MURNAVEL_EMBEDDED(migration_20251010153942))},
        {20251113000000, "add meeting chunks", text(MURNAVEL_EMBEDDED(migration_20251113000000))},
        {20251113000001, "add embedding metadata",
         text(MURNAVEL_EMBEDDED(migration_20251113000001))},
        {20251113000002, "drop redundant index", text(MURNAVEL_EMBEDDED(migration_20251113000002))},
        {20251116000000, "add templates", text(MURNAVEL_EMBEDDED(migration_20251116000000))},
        {20251117000000, "add settings", text(MURNAVEL_EMBEDDED(migration_20251117000000))},
        {20251219000000, "add template favorites",
         text(MURNAVEL_EMBEDDED(migration_20251219000000))},
        {20251219120000, "add summary revisions",
         text(MURNAVEL_EMBEDDED(migration_20251219120000))},
        {20251220000000, "add revision reason", text(MURNAVEL_EMBEDDED(migration_20251220000000))},
        {20251223000000, "add meeting status", text(MURNAVEL_EMBEDDED(migration_20251223000000))},
        {20251223010000, "add transcript sequence id",
         text(MURNAVEL_EMBEDDED(migration_20251223010000))},
        {20251228000000, "add auto summary state",
         text(MURNAVEL_EMBEDDED(migration_20251228000000))},
        {20251229000000, "add user notes", text(MURNAVEL_EMBEDDED(migration_20251229000000))},
        {20260115000000, "add folders and tags", text(MURNAVEL_EMBEDDED(migration_20260115000000))},
        {20260116000000, "add folder color", text(MURNAVEL_EMBEDDED(migration_20260116000000))},
        {20260120000000, "add performance indexes",
         text(MURNAVEL_EMBEDDED(migration_20260120000000))},
        {20260205000000, "add title user set", text(MURNAVEL_EMBEDDED(migration_20260205000000))},
        {20260220000000, "add meeting template id",
         text(MURNAVEL_EMBEDDED(migration_20260220000000))},
        {20260220100000, "add action items", text(MURNAVEL_EMBEDDED(migration_20260220100000))},
        {20260221000000, "add is private", text(MURNAVEL_EMBEDDED(migration_20260221000000))},
        {20260221100000, "add action item priority",
         text(MURNAVEL_EMBEDDED(migration_20260221100000))},
        {20260222100000, "action items nullable meeting",
         text(MURNAVEL_EMBEDDED(migration_20260222100000))},
        {20260222200000, "add due date to action items",
         text(MURNAVEL_EMBEDDED(migration_20260222200000))},
        {20260223000000, "create notifications table",
         text(MURNAVEL_EMBEDDED(migration_20260223000000))},
        {20260224000000, "add speaker id", text(MURNAVEL_EMBEDDED(migration_20260224000000))},
        {20260224000001, "add word timestamps", text(MURNAVEL_EMBEDDED(migration_20260224000001))},
        {20260317000000, "add transcript cleaning",
         text(MURNAVEL_EMBEDDED(migration_20260317000000))},
        {20260406000000, "add school mode", text(MURNAVEL_EMBEDDED(migration_20260406000000))},
        {20260410180000, "pin cleaning endpoint for existing users",
         text(MURNAVEL_EMBEDDED(migration_20260410180000))},
        {20260413000000, "add google api key", text(MURNAVEL_EMBEDDED(migration_20260413000000))},
        {20260414000000, "add transcription mode",
         text(MURNAVEL_EMBEDDED(migration_20260414000000))},
        {20260419000000, "add school entities", text(MURNAVEL_EMBEDDED(migration_20260419000000))},
        {20260427000000, "add school sync columns",
         text(MURNAVEL_EMBEDDED(migration_20260427000000))},
        {20260428000000, "add school seeding columns",
         text(MURNAVEL_EMBEDDED(migration_20260428000000))},
        {20260504000000, "add folder deleted at",
         text(MURNAVEL_EMBEDDED(migration_20260504000000))},
        {20260505000000, "add transcript updated at",
         text(MURNAVEL_EMBEDDED(migration_20260505000000))},
        {20260506000000, "meetings folder id", text(MURNAVEL_EMBEDDED(migration_20260506000000))},
        {20260506000001, "class exceptions tombstones",
         text(MURNAVEL_EMBEDDED(migration_20260506000001))},
        {20260706000000, "add meeting speaker names",
         text(MURNAVEL_EMBEDDED(migration_20260706000000))},
    }};
    return list;
}

}  // namespace database
