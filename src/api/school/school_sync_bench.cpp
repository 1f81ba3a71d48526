// One pulled page of 500 rows in each of the eight lists, imported into a fresh file database.
// Target: under 1 s a page.
#include <benchmark/benchmark.h>

#include "api/school/school_sync.h"
#include "database/testing/test_db.h"

namespace {

using namespace api::school;

SchoolSyncPullData page_of(int n) {
    SchoolSyncPullData page;
    const std::string t = "2026-01-01T10:00:00+00:00";
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        page.folders.push_back({"f" + k, "Folder " + k, "folder-" + k, i, "amber", t, t, {}});
        page.schools.push_back(
            {"s" + k, "School " + k, "school " + k, {}, {}, "GB", {}, t, t, {}, "user", {}, {}});
        page.terms.push_back({"t" + k, "s" + k, "Fall", "semester", {}, {}, {}, t, t});
        page.courses.push_back({"k" + k, "s" + k, "C" + k, {}, "C" + k, {}, {}, t, t});
        page.instructors.push_back({"i" + k, "s" + k, "Dr " + k, "dr " + k, {}, t, t});
        PullClass c;
        c.id = "c" + k;
        c.folder_id = "f" + k;
        c.name = "Class " + k;
        c.starts_on = "2026-01-05";
        c.ends_on = "2026-05-01";
        c.weekly_slots = R"([{"weekday":1,"start":"10:00","end":"10:50"}])";
        c.reminder_minutes_before = 10;
        c.created_at = c.updated_at = t;
        page.classes.push_back(c);
        PullClassException e;
        e.id = "e" + k;
        e.class_id = "c" + k;
        e.original_date = "2026-01-12";
        e.kind = "cancel";
        e.created_at = e.updated_at = t;
        page.class_exceptions.push_back(e);
        page.class_alarm_log.push_back({"a" + k, "c" + k, "2026-01-12", "start", t});
    }
    return page;
}

void BM_SchoolSyncImport(benchmark::State& state) {
    const auto page = page_of(500);
    for (auto _ : state) {
        state.PauseTiming();
        {
            database::testing::TestDatabase db;
            state.ResumeTiming();
            auto outcome = import_page(db.pool(), page);
            state.PauseTiming();
            if (!outcome || outcome->imported != 4000) state.SkipWithError("import failed");
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SchoolSyncImport)->Unit(benchmark::kMillisecond);

}  // namespace
