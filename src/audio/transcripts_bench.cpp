// Rewriting transcripts.json of a long meeting (2,000 segments), as every new segment does.
#include <benchmark/benchmark.h>

#include "audio/recording_saver.h"
#include "testing/test_paths.h"

namespace {

void BM_RewriteTranscripts2000(benchmark::State& state) {
    testing_support::TempDir root;
    audio::RecordingSaver saver;
    for (std::uint64_t seq = 0; seq < 2000; ++seq) {
        audio::TranscriptSegment segment;
        segment.id = audio::segment_id(audio::SegmentSource::Local, seq);
        segment.text = "A sentence of an ordinary length, as a speaker says it in a meeting.";
        segment.audio_start_time = static_cast<double>(seq) * 1.8;
        segment.audio_end_time = segment.audio_start_time + 1.7;
        segment.duration = 1.7;
        segment.display_time = "[12:34]";
        segment.confidence = 0.85f;
        segment.sequence_id = seq;
        segment.speaker_id = "Speaker 1";
        saver.add_transcript_segment(std::move(segment));  // no folder yet: no file
    }
    for (auto _ : state) {
        auto written = saver.write_transcripts_json(root.path());
        if (!written) state.SkipWithError(written.error().c_str());
    }
}
BENCHMARK(BM_RewriteTranscripts2000)->Unit(benchmark::kMillisecond);

}  // namespace
