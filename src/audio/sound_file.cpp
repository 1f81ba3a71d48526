#include "audio/sound_file.h"

#include <sndfile.h>

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace audio {
namespace {

struct CloseFile {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

std::string prefix(const std::filesystem::path& path) {
    return "audio file " + path.filename().string() + ": ";
}

// libsndfile reads a truncated chunk up to the end of the file and notes the mismatch only in
// its log, as "data : <header length> (should be <length>)".
bool log_reports_short_data(SNDFILE* file) {
    std::string log(8192, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    if (const size_t end = log.find('\0'); end != std::string::npos) log.resize(end);
    for (size_t line = 0; line < log.size();) {
        size_t end = log.find('\n', line);
        if (end == std::string::npos) end = log.size();
        const std::string_view text(log.data() + line, end - line);
        if ((text.starts_with("data") || text.starts_with("SSND")) &&
            text.find("should be") != std::string_view::npos)
            return true;
        line = end + 1;
    }
    return false;
}

}  // namespace

Result<SoundFile> read_sound_file(const std::filesystem::path& path) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, CloseFile> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) return error(prefix(path) + sf_strerror(nullptr));
    if (info.channels < 1 || info.samplerate < 1)
        return error(prefix(path) + "no channels or no sample rate in the header");

    SoundFile out;
    out.sample_rate = info.samplerate;
    out.channels = info.channels;
    out.truncated = log_reports_short_data(file.get());
    // Some containers do not know their length up front: read in blocks until the end.
    constexpr sf_count_t kBlockFrames = 1 << 16;
    std::vector<float> block(static_cast<size_t>(kBlockFrames) * info.channels);
    if (info.frames > 0 && info.frames < (sf_count_t{1} << 40))
        out.samples.reserve(static_cast<size_t>(info.frames) * info.channels);
    while (true) {
        const sf_count_t n = sf_readf_float(file.get(), block.data(), kBlockFrames);
        if (n <= 0) break;
        out.samples.insert(out.samples.end(), block.begin(),
                           block.begin() + static_cast<ptrdiff_t>(n * info.channels));
    }
    if (const int code = sf_error(file.get()); code != SF_ERR_NO_ERROR)
        return error(prefix(path) + "read failed: " + sf_error_number(code));
    return out;
}

Result<std::vector<float>> read_samples(const std::filesystem::path& path, int sample_rate,
                                        int channels) {
    SoundFile file = TRY(read_sound_file(path));
    if (file.channels != channels)
        return error(prefix(path) +
                     fmt::format("{} channels, expected {}", file.channels, channels));
    if (file.sample_rate != sample_rate)
        return error(prefix(path) +
                     fmt::format("{} Hz, expected {} Hz", file.sample_rate, sample_rate));
    if (file.truncated) return error(prefix(path) + "data chunk truncated");
    return std::move(file.samples);
}

}  // namespace audio
