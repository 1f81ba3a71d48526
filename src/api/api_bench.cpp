// The meeting library's targets: a search over 100,000 segments with the Unicode fold on the
// column (under 200 ms), and one pulled page of 1,000 records imported in one transaction
// (under 1 s).
#include <benchmark/benchmark.h>

#include "api/cloud_sync.h"
#include "database/manager.h"
#include "database/pool.h"
#include "database/repositories/transcript.h"
#include "ipc/app_handle.h"
#include "testing/test_paths.h"

namespace {

namespace repo = database::repositories;

struct BenchDatabase {
    testing_support::TempDir dir;
    database::DatabaseManager manager =
        database::DatabaseManager::open_in_app_dir(dir.path()).value();
    const database::Pool& pool() const { return manager.pool(); }
    void add_meeting(const std::string& id) {
        auto connection = pool().acquire().value();
        (void)connection->execute(
            "INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?1, 'Title', "
            "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
            id);
    }
};

void BM_SearchHundredThousandSegments(benchmark::State& state) {
    BenchDatabase db;
    for (int m = 0; m < 100; ++m) db.add_meeting("m" + std::to_string(m));
    for (int m = 0; m < 100; ++m) {
        std::vector<repo::TranscriptSegment> segments;
        for (int i = 0; i < 1000; ++i) {
            repo::TranscriptSegment s;
            s.text = (i % 3 ? "Wir sprechen Über den Plan für das nächste Quartal, Teil "
                            : "We discuss the plan for the next quarter, part ") +
                     std::to_string(i) + (i == 500 ? " Überraschung" : "");
            s.timestamp = "00:00";
            s.sequence_id = i;
            s.audio_start_time = i * 3.0;
            segments.push_back(std::move(s));
        }
        if (!repo::TranscriptsRepository::add_transcripts_to_meeting(
                db.pool(), "m" + std::to_string(m), segments))
            state.SkipWithError("seeding failed");
    }
    // One hit per meeting: the time is the fold and the scan, not the hits' contexts.
    for (auto _ : state) {
        auto hits = repo::TranscriptsRepository::search_transcripts(db.pool(), "ÜBERRASCHUNG");
        if (!hits || hits->size() != 100) state.SkipWithError("unexpected hit count");
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_SearchHundredThousandSegments)->Unit(benchmark::kMillisecond);

void BM_ImportThousandRecordPage(benchmark::State& state) {
    BenchDatabase db;
    ipc::EventBus events;
    ipc::StateRegistry states;
    ipc::AppHandle app(events, states);
    int round = 0;
    for (auto _ : state) {
        api::cloud_sync::CloudSyncPullData page;
        std::string prefix = "r" + std::to_string(round++) + "-";
        for (int m = 0; m < 100; ++m) {
            api::cloud_sync::PullMeeting meeting;
            meeting.id = prefix + "m" + std::to_string(m);
            meeting.title = "Meeting";
            page.meetings.push_back(meeting);
            for (int t = 0; t < 9; ++t) {
                api::cloud_sync::PullTranscript segment;
                segment.id = meeting.id + "-t" + std::to_string(t);
                segment.meeting_id = meeting.id;
                segment.transcript = "text";
                segment.timestamp = "2026-01-01T00:00:00Z";
                page.transcripts.push_back(segment);
            }
        }
        auto imported = api::cloud_sync::cloud_sync_import(app, db.pool(), page);
        if (!imported) state.SkipWithError(imported.error().c_str());
    }
}
BENCHMARK(BM_ImportThousandRecordPage)->Unit(benchmark::kMillisecond);

}  // namespace
