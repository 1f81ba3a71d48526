/*
 * Names sample formats and looks up devices by exact name in a server snapshot.
 */
#include "platform/pulse/server_info.h"

namespace platform::pulse {

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::U8:
            return "U8";
        case SampleFormat::S16:
            return "I16";
        case SampleFormat::S24:
            return "I24";
        case SampleFormat::S24In32:
            return "I24_32";
        case SampleFormat::S32:
            return "I32";
        case SampleFormat::Float32:
            return "F32";
        case SampleFormat::ALaw:
            return "ALAW";
        case SampleFormat::ULaw:
            return "ULAW";
        // Other, and any value outside the enumerators, falls through to "UNKNOWN".
        case SampleFormat::Other:
            break;
    }
    return "UNKNOWN";
}

const SinkInfo* ServerSnapshot::find_sink(std::string_view name) const {
    // Linear scan that returns a pointer into `sinks`, valid while that vector is unchanged;
    // nullptr when no name matches.
    for (const auto& sink : sinks)
        if (sink.name == name) return &sink;
    return nullptr;
}

const SourceInfo* ServerSnapshot::find_source(std::string_view name) const {
    // Same scan over `sources`.
    for (const auto& source : sources)
        if (source.name == name) return &source;
    return nullptr;
}

}  // namespace platform::pulse
