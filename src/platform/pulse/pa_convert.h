#pragma once

#include <string>

#include <pulse/proplist.h>
#include <pulse/sample.h>

#include "platform/pulse/server_info.h"

// Conversions between libpulse's C types and our values. For the pulse layer's sources only.
namespace platform::pulse::detail {

inline std::string text(const char* value) {
    return value ? std::string(value) : std::string();
}

inline std::string prop(const pa_proplist* props, const char* key) {
    return props ? text(pa_proplist_gets(props, key)) : std::string();
}

// Native-endian formats map to ours; the other endianness is Other.
inline SampleFormat from_pa(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8:
            return SampleFormat::U8;
        case PA_SAMPLE_S16NE:
            return SampleFormat::S16;
        case PA_SAMPLE_S24NE:
            return SampleFormat::S24;
        case PA_SAMPLE_S24_32NE:
            return SampleFormat::S24In32;
        case PA_SAMPLE_S32NE:
            return SampleFormat::S32;
        case PA_SAMPLE_FLOAT32NE:
            return SampleFormat::Float32;
        case PA_SAMPLE_ALAW:
            return SampleFormat::ALaw;
        case PA_SAMPLE_ULAW:
            return SampleFormat::ULaw;
        default:
            return SampleFormat::Other;
    }
}

inline SampleSpec from_pa(const pa_sample_spec& spec) {
    return SampleSpec{from_pa(spec.format), spec.rate, spec.channels};
}

// Only the formats a record stream delivers as they are; everything else is float32.
inline pa_sample_format_t to_pa(SampleFormat format) {
    switch (format) {
        case SampleFormat::S16:
            return PA_SAMPLE_S16NE;
        case SampleFormat::S32:
            return PA_SAMPLE_S32NE;
        default:
            return PA_SAMPLE_FLOAT32NE;
    }
}

}  // namespace platform::pulse::detail
