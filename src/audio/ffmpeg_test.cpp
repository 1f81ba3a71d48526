/*
 * Tests the ffmpeg locator and runner, the one-shot AAC encoder, the incremental saver that writes
 * 30-second checkpoints and merges them, and the audio file reader with its folder limits. Most
 * cases use small shell scripts written into a temp directory as fake ffmpeg executables that
 * hang, fail, record their arguments or count their calls. Tests that need real encoding skip when
 * /usr/bin/ffmpeg is absent and check the output with ffprobe. The PATH, HOME and XDG variables
 * are set per case through ScopedEnv, and the locator test also changes the working directory.
 */
#include "audio/ffmpeg.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "audio/encode.h"
#include "audio/incremental_saver.h"
#include "testing/command_harness.h"
#include "testing/scoped_env.h"
#include "testing/test_paths.h"

namespace audio {
namespace {

using namespace std::chrono_literals;

// The real binary that REQUIRE_FFMPEG checks for, that encode tests pass to the encoder, and that
// counting_ffmpeg hands real work to.
const std::filesystem::path kSystemFfmpeg = "/usr/bin/ffmpeg";

using testing_support::ScopedEnv;

// Mode 0644 lets the locator test place a file named ffmpeg that is not executable; the path is
// returned so calls can pass the script inline.
std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body,
                                   bool executable = true) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
}

// Binary mode keeps the mp4 bytes intact, so the same helper reads both argument text and
// container boxes.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// ffprobe's "key=value" lines for the first audio stream and the container.
std::string probe(const std::filesystem::path& file) {
    // Each single quote becomes '\'' so the path survives inside the single-quoted shell argument;
    // one test folder name contains an apostrophe.
    std::string quoted;
    for (char c : file.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // nw=1 drops the section wrappers, leaving one key=value line per field, and 2>&1 puts ffprobe
    // errors into the text that failing assertions print.
    const std::string command =
        "ffprobe -v error -select_streams a:0 -show_entries "
        "stream=codec_name,profile,sample_rate,channels:format=duration "
        "-of default=nw=1 '" +
        quoted + "' 2>&1";
    std::string out;
    // If popen fails the result stays empty, so every find-based check fails instead of crashing.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

double probed_duration(const std::filesystem::path& file) {
    const auto text = probe(file);
    const auto at = text.find("duration=");
    // 9 is the length of "duration="; for "duration=30.000000\n" atof reads 30.0 and stops at the
    // newline, and -1 makes EXPECT_NEAR fail visibly when no duration is printed.
    return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + 9);
}

// A 440 Hz sine at amplitude 0.3; offset carries the phase on, so second 2 at 48000 Hz starts at
// sample index 96000 and consecutive chunks join without a jump.
std::vector<float> tone(std::size_t samples, std::uint32_t rate, std::size_t offset = 0) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = 0.3f * static_cast<float>(
                            std::sin(2 * M_PI * 440.0 * static_cast<double>(i + offset) / rate));
    return out;
}

AudioChunk chunk(std::vector<float> samples) {
    AudioChunk c;
    c.data = std::move(samples);
    return c;
}

// The raw float bytes handed to the encoder as f32le input; 480 samples give 1920 bytes.
std::string_view bytes_of(const std::vector<float>& samples) {
    return {reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)};
}

// Skips the rest of the test when the system ffmpeg is missing; tests that use only fake scripts
// do not call it.
#define REQUIRE_FFMPEG() \
    if (!std::filesystem::exists(kSystemFfmpeg)) GTEST_SKIP() << "ffmpeg is not installed"

// first/ffmpeg is not executable and first/sub is a directory, while cwd/ffmpeg is executable but
// must never be chosen even when nothing else matches.
TEST(Ffmpeg, LocatorTakesOnlyExecutableFilesAndNeverTheWorkingDirectory) {
    testing_support::TempDir root;
    const auto home = root.path() / "home";
    const auto first = root.path() / "first";
    const auto second = root.path() / "second";
    const auto cwd = root.path() / "cwd";
    write_script(first / "ffmpeg", "exit 0", false);  // not executable: skipped
    std::filesystem::create_directories(first / "sub");
    write_script(second / "ffmpeg", "exit 0");
    write_script(home / ".local" / "bin" / "ffmpeg", "exit 0");
    write_script(cwd / "ffmpeg", "exit 0");
    const auto old_cwd = std::filesystem::current_path();
    // Only EXPECT checks run inside the loop, so the restore of the old directory at the end is
    // always reached.
    std::filesystem::current_path(cwd);
    struct Case {
        std::string path;
        bool has_home;
        std::optional<std::filesystem::path> expected;
    };
    // PATH first:second skips the non-executable file and takes second; a PATH holding only a
    // directory falls through to HOME/.local/bin; without HOME, or with an empty PATH, the answer
    // is none.
    const Case cases[] = {
        {first.string() + ":" + second.string(), true, second / "ffmpeg"},
        {(first / "sub").string(), true, home / ".local" / "bin" / "ffmpeg"},
        {(first / "sub").string(), false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ScopedEnv path("PATH", c.path);
        // When has_home is false, HOME is given no value, which removes the ~/.local/bin
        // candidate.
        ScopedEnv home_env("HOME", c.has_home ? std::optional(home.string()) : std::nullopt);
        EXPECT_EQ(ffmpeg::find_ffmpeg_path_internal(), c.expected);
    }
    std::filesystem::current_path(old_cwd);
}

TEST(Ffmpeg, RunnerDrainsKillsAndSurvivesEarlyExit) {
    testing_support::TempDir root;
    // Four MiB exceeds the pipe buffer, so a runner that wrote all of its input before reading any
    // output would deadlock on the flood case.
    const std::string input(4 << 20, 'x');  // more than any pipe buffer
    struct Case {
        const char* name;
        std::string body;
        std::chrono::milliseconds timeout;
        const char* error;  // null: succeeds
        std::size_t stderr_at_least;
    };
    // "hang" checks that the timeout prints as 0.5 s; "early exit" needs EPIPE reported as "Broken
    // pipe" rather than the test dying of SIGPIPE; "fails" shows that a nonzero exit is still an
    // Ok result, its stderr "bad\n" being 4 bytes.
    const Case cases[] = {
        // Writes 1 MB to stderr before it reads anything: a writer that does not drain blocks.
        {"flood", "head -c 1048576 /dev/zero >&2\ncat >/dev/null\necho done", 60s, nullptr,
         1048576},
        {"hang", "exec sleep 30", 500ms, "FFmpeg timed out after 0.5 s", 0},
        {"early exit", "exit 0", 60s, "Failed to write audio to FFmpeg: Broken pipe", 0},
        {"fails", "cat >/dev/null\necho bad >&2\nexit 3", 60s, nullptr, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto script = write_script(root.path() / c.name, c.body);
        const auto started = std::chrono::steady_clock::now();
        auto run = ffmpeg::run(script, {}, input, c.timeout);
        // The 20 s ceiling catches a deadlock or an ignored timeout, since the hang script would
        // sleep for 30 s.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        if (c.error) {
            ASSERT_FALSE(run);
            EXPECT_EQ(run.error(), c.error);
            continue;
        }
        ASSERT_TRUE(run) << run.error();
        EXPECT_GE(run->stderr_text.size(), c.stderr_at_least);
    }
    // A missing executable fails at spawn with the strerror text for ENOENT.
    auto spawned = ffmpeg::run(root.path() / "missing", {}, "", 1s);
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error(), "Failed to spawn FFmpeg process: No such file or directory");
    // A child that exits with status 3 yields an Ok result whose success is false and whose status
    // text carries the code.
    auto failed = ffmpeg::run(write_script(root.path() / "status", "exit 3"), {}, "", 10s);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->success);
    EXPECT_EQ(failed->status, "exit status: 3");
}

TEST(Encode, ErrorsBeforeAndAfterTheChild) {
    testing_support::TempDir root;
    const auto samples = tone(480, 48000);
    const auto out = root.path() / "x.mp4";
    // The empty-input check fires before any child is started, so no real ffmpeg is needed here.
    auto empty = encode_single_audio_with(kSystemFfmpeg, "", 48000, 1, out);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "No audio data provided for encoding");
    auto missing = encode_single_audio_with(std::nullopt, bytes_of(samples), 48000, 1, out);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "FFmpeg not found. Please install FFmpeg to save recordings.");
    // The fake drains standard input before failing so the runner sees exit status 1 rather than a
    // write error.
    const auto fake =
        write_script(root.path() / "ffmpeg", "cat >/dev/null\necho 'no codec' >&2\nexit 1");
    auto failed = encode_single_audio_with(fake, bytes_of(samples), 48000, 1, out);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "FFmpeg process failed with status: exit status: 1");

    // The arguments exactly as the encoder passes them.
    const auto args_file = root.path() / "args";
    // "$@" joined by spaces is written to args_file, giving the exact argument list the encoder
    // builds.
    const auto echo = write_script(root.path() / "echo-ffmpeg",
                                   "cat >/dev/null\necho \"$@\" > '" + args_file.string() + "'");
    ASSERT_TRUE(encode_single_audio_with(echo, bytes_of(samples), 48000, 1, out));
    EXPECT_EQ(
        read_text(args_file),
        "-f f32le -ar 48000 -ac 1 -i pipe:0 -c:a aac -aac_coder fast -b:a 192k -profile:a aac_low "
        "-movflags +faststart -f mp4 " +
            out.string() + "\n");
}

TEST(Encode, SystemFfmpegWritesAacLcMonoIndexFirst) {
    REQUIRE_FFMPEG();
    testing_support::TempDir root;
    const auto out = root.path() / "tone.mp4";
    const auto samples = tone(48000, 48000);
    ASSERT_TRUE(encode_single_audio_with(kSystemFfmpeg, bytes_of(samples), 48000, 1, out));
    const auto info = probe(out);
    EXPECT_NE(info.find("codec_name=aac"), std::string::npos) << info;
    EXPECT_NE(info.find("profile=LC"), std::string::npos) << info;
    EXPECT_NE(info.find("sample_rate=48000"), std::string::npos) << info;
    EXPECT_NE(info.find("channels=1"), std::string::npos) << info;
    const auto bytes = read_text(out);
    // A moov box before mdat shows that +faststart put the index first; a missing moov gives npos,
    // which is never less.
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat")) << "index first";
}

TEST(IncrementalSaver, SeventyFiveSecondsBecomeThreeCheckpointsAndOneFile) {
    REQUIRE_FFMPEG();
    testing_support::TempDir root;
    // The apostrophe and non-ASCII letter exercise quoting along the whole path; create fails
    // while .checkpoints is missing.
    const auto folder = root.path() / "Maître's meeting_2026-03-02_09-05";
    ASSERT_FALSE(IncrementalAudioSaver::create(folder, 48000));
    std::filesystem::create_directories(folder / ".checkpoints");
    auto saver = IncrementalAudioSaver::create(folder, 48000).value();
    saver.set_ffmpeg(kSystemFfmpeg);
    for (std::size_t second = 0; second < 75; ++second) {
        // Each chunk is one second at 48000 Hz; by second 30 enough has been buffered for
        // checkpoint 0 to be written.
        ASSERT_TRUE(saver.add_chunk(chunk(tone(48000, 48000, second * 48000))));
        if (second == 30) {
            EXPECT_TRUE(std::filesystem::exists(saver.checkpoint_path(0)));
        }
    }
    // 75 seconds give two 30-second checkpoints with 15 s still buffered; finalize encodes that
    // remainder as a third before merging.
    EXPECT_EQ(saver.checkpoint_count(), 2u);
    EXPECT_NEAR(probed_duration(saver.checkpoint_path(0)), 30.0, 0.2);
    EXPECT_NEAR(probed_duration(saver.checkpoint_path(1)), 30.0, 0.2);
    // No leftover .part files means each checkpoint was written under a temporary name and
    // renamed.
    for (const auto& entry : std::filesystem::directory_iterator(folder / ".checkpoints"))
        EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();

    auto merged = saver.finalize();
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(*merged, folder / "audio.mp4");
    EXPECT_NEAR(probed_duration(*merged), 75.0, 0.3);
    EXPECT_NE(probe(*merged).find("codec_name=aac"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder / ".checkpoints")) << "cleaned up with the list";
}

TEST(IncrementalSaver, EmptyAndMissingInputs) {
    testing_support::TempDir root;
    std::filesystem::create_directories(root.path() / ".checkpoints");
    auto saver = IncrementalAudioSaver::create(root.path(), 48000).value();
    // With no ffmpeg, finalize first reports that nothing was checkpointed; after 100 samples, too
    // few for a checkpoint, it reports the missing ffmpeg.
    saver.set_ffmpeg(std::nullopt);
    auto empty = saver.finalize();
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "No audio checkpoints to merge - recording may have failed");
    ASSERT_TRUE(saver.add_chunk(chunk(tone(100, 48000))));
    auto missing = saver.finalize();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "FFmpeg not found. Please install FFmpeg to save recordings.");
}

// A fake ffmpeg that counts its encodes in `count` and fails those listed in `failing`
// (1-based, space separated); merges and other encodes go to the system ffmpeg.
std::filesystem::path counting_ffmpeg(const std::filesystem::path& dir,
                                      const std::string& failing) {
    // The counter file holds the number of non-concat calls so far, 0 when it does not exist yet;
    // failing calls drain stdin so the runner sees an exit status, not EPIPE.
    const auto count = dir / "count";
    return write_script(
        dir / "ffmpeg",
        "case \"$*\" in *concat*) exec " + kSystemFfmpeg.string() +
            " \"$@\";; esac\n"
            "n=$(($(cat '" +
            count.string() +
            "' 2>/dev/null || echo 0) + 1))\n"
            "echo $n > '" +
            count.string() +
            "'\n"
            "for f in " +
            failing +
            "; do\n"
            "  if [ \"$f\" = \"$n\" ]; then cat >/dev/null; echo 'encoder broke' >&2; exit 1; fi\n"
            "done\n"
            "exec " +
            kSystemFfmpeg.string() + " \"$@\"");
}

TEST(IncrementalSaver, ThreeFailuresDropTheBufferOnceWarnedWithoutAGap) {
    REQUIRE_FFMPEG();
    testing_support::TempDir root;
    std::filesystem::create_directories(root.path() / "m" / ".checkpoints");
    auto saver = IncrementalAudioSaver::create(root.path() / "m", 8000).value();
    saver.set_ffmpeg(counting_ffmpeg(root.path(), "1 2 3 5 6 7"));
    // At 8000 Hz a block is 240000 samples, 30 seconds; the failing list "1 2 3 5 6 7" breaks
    // encodes 1 to 3, lets 4 pass and breaks 5 to 7.
    const std::size_t block = 8000 * 30;
    for (int call = 1; call <= 3; ++call) {
        auto added = saver.add_chunk(chunk(tone(block, 8000)));
        ASSERT_FALSE(added) << call;
        EXPECT_EQ(added.error(), "FFmpeg process failed with status: exit status: 1");
    }
    // The buffer grows across the failures, so the third one drops all 720000 samples at once.
    EXPECT_EQ(saver.samples_dropped(), 3 * block) << "the third failure drops all of the buffer";
    EXPECT_EQ(
        saver.take_pending_warning(),
        "Audio checkpoint could not be written: FFmpeg process failed with status: exit status: 1");
    EXPECT_FALSE(saver.take_pending_warning());
    // Encode 4 succeeds and is numbered 0, so the dropped audio left no gap in the checkpoint
    // numbering.
    ASSERT_TRUE(saver.add_chunk(chunk(tone(block, 8000))));
    EXPECT_EQ(saver.checkpoint_count(), 1u);
    EXPECT_TRUE(std::filesystem::exists(saver.checkpoint_path(0))) << "no gap in the numbers";
    for (int call = 0; call < 3; ++call) EXPECT_FALSE(saver.add_chunk(chunk(tone(block, 8000))));
    // Encodes 5 to 7 fail again, yet the warning already taken is not raised a second time.
    EXPECT_FALSE(saver.take_pending_warning()) << "one warning per recording";
}

TEST(IncrementalSaver, FailedFinalCheckpointStillMergesTheEarlierOnes) {
    REQUIRE_FFMPEG();
    testing_support::TempDir root;
    const auto folder = root.path() / "m";
    std::filesystem::create_directories(folder / ".checkpoints");
    auto saver = IncrementalAudioSaver::create(folder, 8000).value();
    // Only the first encode succeeds; the merge goes through the concat branch, which the counter
    // never sees.
    saver.set_ffmpeg(counting_ffmpeg(root.path(), "2 3 4"));
    ASSERT_TRUE(saver.add_chunk(chunk(tone(8000 * 30, 8000))));
    ASSERT_TRUE(saver.add_chunk(chunk(tone(8000 * 5, 8000))));
    auto merged = saver.finalize();
    ASSERT_TRUE(merged) << merged.error();
    // The merge holds only the 30-second checkpoint, and the 5 s remainder, 40000 samples at 8000
    // Hz, is counted as dropped and named in the warning.
    EXPECT_NEAR(probed_duration(*merged), 30.0, 0.3);
    EXPECT_EQ(saver.samples_dropped(), 8000u * 5);
    EXPECT_EQ(saver.take_pending_warning(),
              "Audio checkpoint could not be written: FFmpeg process failed with status: exit "
              "status: 1 (5.0s of audio lost at the end)");
}

TEST(IncrementalSaver, KilledEncodeLeavesNoFileUnderACheckpointName) {
    testing_support::TempDir root;
    std::filesystem::create_directories(root.path() / ".checkpoints");
    auto saver = IncrementalAudioSaver::create(root.path(), 8000).value();
    // Writes half a file to its last argument, then hangs.
    saver.set_ffmpeg(write_script(root.path() / "ffmpeg",
                                  "for last; do :; done\necho partial > \"$last\"\nexec sleep 30"));
    // Timeouts are lowered to 300 ms so the hanging fake is killed quickly, which the error
    // reports as 0.3 s.
    saver.set_timeouts(300ms, 300ms, 0ms);
    auto added = saver.add_chunk(chunk(tone(8000 * 30, 8000)));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "FFmpeg timed out after 0.3 s");
    // An empty folder shows that neither the partial output nor any file under a checkpoint name
    // survives the kill.
    EXPECT_TRUE(std::filesystem::is_empty(root.path() / ".checkpoints"));
}

TEST(AudioFile, ReadOnlyRegularFilesOfTheRecordingsFolder) {
    testing_support::TempDir root;
    const auto home = root.path() / "home";
    // With XDG_VIDEOS_DIR unset and XDG_CONFIG_HOME pointing into the temp tree, this folder under
    // HOME/Videos is the one reads are allowed from.
    const auto recordings = home / "Videos" / "Murnavel-Recordings";
    std::filesystem::create_directories(recordings / "m");
    std::ofstream(recordings / "m" / "audio.mp4") << "abc";
    std::ofstream(home / "secret.txt") << "no";
    std::filesystem::create_symlink(home / "secret.txt", recordings / "m" / "link.mp4");
    std::filesystem::create_directories(home / "Videos" / "Murnavel-Recordings-other");
    std::ofstream(home / "Videos" / "Murnavel-Recordings-other" / "a.mp4") << "x";
    { std::ofstream big(recordings / "big.mp4"); }
    // Extending an empty file makes it one byte over kMaxAudioFileBytes without writing any data.
    std::filesystem::resize_file(recordings / "big.mp4", kMaxAudioFileBytes + 1);
    ScopedEnv home_env("HOME", home.string());
    ScopedEnv config("XDG_CONFIG_HOME", (root.path() / "config").string());
    ScopedEnv videos("XDG_VIDEOS_DIR", std::nullopt);

    auto read = read_audio_file((recordings / "m" / "audio.mp4").string());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    struct Case {
        std::filesystem::path path;
        std::string error;
    };
    // A symlink inside the folder that points outside is refused, and so is a sibling folder
    // sharing the name prefix reached through "..".
    const Case cases[] = {
        {home / "secret.txt", "Audio file path outside allowed directory"},
        {recordings / "m" / "link.mp4", "Audio file path outside allowed directory"},
        {recordings / ".." / "Murnavel-Recordings-other" / "a.mp4",
         "Audio file path outside allowed directory"},
        {recordings / "m", "Failed to read audio file metadata: not a regular file"},
        {recordings / "none.mp4", "Invalid audio file path: No such file or directory"},
        {recordings / "big.mp4", "Audio file too large (524288001 bytes, max 524288000)"},
    };
    for (const auto& c : cases) {
        auto refused = read_audio_file(c.path.string());
        ASSERT_FALSE(refused) << c.path;
        EXPECT_EQ(refused.error(), c.error) << c.path;
    }

    // Through the command table the bytes come back as a JSON array, 'a' 'b' 'c' being 97 98 99,
    // and a refusal carries the same error text.
    testing_support::CommandHarness harness;
    register_audio_file_commands(harness.table);
    auto reply =
        harness.call("read_audio_file", {{"filePath", (recordings / "m" / "audio.mp4").string()}});
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, nlohmann::json::array({97, 98, 99}));
    auto refused = harness.call("read_audio_file", {{"filePath", (home / "secret.txt").string()}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Audio file path outside allowed directory");
}

}  // namespace
}  // namespace audio
