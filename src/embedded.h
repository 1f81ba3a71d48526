#pragma once

#include <cstddef>
#include <span>

// Bytes linked into the binary by murnavel_embed() in CMake. Declare at namespace scope with
// MURNAVEL_DECLARE_EMBEDDED(name), then read them with MURNAVEL_EMBEDDED(name).
#define MURNAVEL_DECLARE_EMBEDDED(name)                         \
    extern "C" const std::byte murnavel_embed_##name##_begin[]; \
    extern "C" const std::byte murnavel_embed_##name##_end[]

#define MURNAVEL_EMBEDDED(name)        \
    (std::span<const std::byte>(       \
        murnavel_embed_##name##_begin, \
        static_cast<std::size_t>(murnavel_embed_##name##_end - murnavel_embed_##name##_begin)))
