#pragma once

#include <string_view>

// The application's compiled-in identity.
inline constexpr std::string_view kProductName = MURNAVEL_PRODUCT_NAME;
inline constexpr std::string_view kVersion = MURNAVEL_VERSION;
inline constexpr std::string_view kIdentifier = MURNAVEL_IDENTIFIER;
