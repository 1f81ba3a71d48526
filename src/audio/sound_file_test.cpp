#include "audio/sound_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "testing/test_paths.h"

namespace audio {
namespace {

using Bytes = std::vector<uint8_t>;

void put_u16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(Bytes& out, uint32_t v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}

// One RIFF chunk; odd sizes get their pad byte. `declared` overrides the size field.
Bytes chunk(const char* id, const Bytes& body, std::optional<uint32_t> declared = {}) {
    Bytes out(id, id + 4);
    put_u32(out, declared.value_or(static_cast<uint32_t>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
    return out;
}

Bytes fmt_pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes f;
    put_u16(f, 1);
    put_u16(f, channels);
    put_u32(f, rate);
    put_u32(f, rate * channels * bits / 8);
    put_u16(f, static_cast<uint16_t>(channels * bits / 8));
    put_u16(f, bits);
    return f;
}

// WAVE_FORMAT_EXTENSIBLE with the PCM sub-format.
Bytes fmt_extensible(uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes f = fmt_pcm(channels, rate, bits);
    f[0] = 0xfe;
    f[1] = 0xff;
    put_u16(f, 22);
    put_u16(f, bits);                   // valid bits
    put_u32(f, channels == 1 ? 4 : 3);  // channel mask
    const uint8_t pcm_guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    f.insert(f.end(), pcm_guid, pcm_guid + 16);
    return f;
}

Bytes s16(std::initializer_list<int16_t> values) {
    Bytes out;
    for (int16_t v : values) put_u16(out, static_cast<uint16_t>(v));
    return out;
}

Bytes wave(std::initializer_list<Bytes> chunks) {
    Bytes body{'W', 'A', 'V', 'E'};
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    return chunk("RIFF", body);
}

std::filesystem::path write(const testing_support::TempDir& dir, const std::string& name,
                            const Bytes& bytes) {
    const auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(SoundFile, ReadsTheLayoutsRealFilesUse) {
    const testing_support::TempDir dir;
    const Bytes pcm = s16({0, 16384, -32768, 32767});
    const std::vector<float> pcm_values{0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f};
    Bytes list_body{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T'};
    put_u32(list_body, 5);
    list_body.insert(list_body.end(), {'s', 'o', 'x', '!', 0});
    list_body.push_back(0);  // the odd text's pad byte
    const Bytes fact = [] {
        Bytes b;
        put_u32(b, 4);
        return b;
    }();
    struct Case {
        const char* what;
        Bytes file;
        int channels;
        std::vector<float> samples;
    } cases[] = {
        {"plain 16-bit", wave({chunk("fmt ", fmt_pcm(1, 16000, 16)), chunk("data", pcm)}), 1,
         pcm_values},
        {"LIST and fact chunks before the data",
         wave({chunk("fmt ", fmt_pcm(1, 16000, 16)), chunk("LIST", list_body), chunk("fact", fact),
               chunk("data", pcm)}),
         1, pcm_values},
        {"extensible header",
         wave({chunk("fmt ", fmt_extensible(1, 16000, 16)), chunk("data", pcm)}), 1, pcm_values},
        {"8-bit unsigned",
         wave({chunk("fmt ", fmt_pcm(1, 16000, 8)), chunk("data", Bytes{128, 192, 0, 255})}),
         1,
         {0.0f, 0.5f, -1.0f, 127.0f / 128.0f}},
        {"stereo, interleaved",
         wave({chunk("fmt ", fmt_pcm(2, 16000, 16)), chunk("data", s16({16384, -16384, 0, 8192}))}),
         2,
         {0.5f, -0.5f, 0.0f, 0.25f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto read = read_sound_file(write(dir, "case.wav", c.file));
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->sample_rate, 16000);
        EXPECT_EQ(read->channels, c.channels);
        EXPECT_FALSE(read->truncated);
        EXPECT_EQ(read->samples, c.samples);
        EXPECT_EQ(read->frames(), c.samples.size() / static_cast<size_t>(c.channels));
    }
}

TEST(SoundFile, TruncatedDataKeepsTheFramesPresent) {
    const testing_support::TempDir dir;
    // The header promises eight samples; the file ends after three and a half.
    Bytes file =
        wave({chunk("fmt ", fmt_pcm(1, 16000, 16)), chunk("data", s16({1000, -1000, 2000}), 16)});
    file.push_back(0x12);
    const auto path = write(dir, "cut.wav", file);
    auto read = read_sound_file(path);
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(read->truncated);
    EXPECT_EQ(read->samples,
              (std::vector<float>{1000 / 32768.0f, -1000 / 32768.0f, 2000 / 32768.0f}));
    EXPECT_EQ(read_samples(path, 16000).error(), "audio file cut.wav: data chunk truncated");
}

TEST(SoundFile, ErrorsNameTheFileAndTheCause) {
    const testing_support::TempDir dir;
    const auto stereo =
        write(dir, "stereo.wav",
              wave({chunk("fmt ", fmt_pcm(2, 16000, 16)), chunk("data", s16({1, 2}))}));
    const auto narrow = write(dir, "narrow.wav",
                              wave({chunk("fmt ", fmt_pcm(1, 8000, 16)), chunk("data", s16({1}))}));
    const auto text = write(dir, "notes.wav", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    EXPECT_EQ(read_samples(stereo, 16000).error(), "audio file stereo.wav: 2 channels, expected 1");
    EXPECT_EQ(read_samples(narrow, 16000).error(),
              "audio file narrow.wav: 8000 Hz, expected 16000 Hz");
    auto mono = read_samples(narrow, 8000);
    ASSERT_TRUE(mono) << mono.error();
    EXPECT_EQ(mono->size(), 1u);
    for (const auto& path : {text, dir.path() / "missing.wav"}) {
        auto read = read_sound_file(path);
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().starts_with("audio file " + path.filename().string() + ": "))
            << read.error();
        EXPECT_GT(read.error().size(), ("audio file " + path.filename().string() + ": ").size());
    }
}

}  // namespace
}  // namespace audio
