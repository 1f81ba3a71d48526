# Every library the native code links, gathered into one interface target.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
# ONNX's protobuf classes (libonnx-dev): target onnx_proto, with ONNX_ML and ONNX_NAMESPACE.
find_package(Protobuf REQUIRED)
find_package(ONNX REQUIRED)

pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(ONIG REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)
pkg_check_modules(FFTW REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(PROTOBUF REQUIRED IMPORTED_TARGET protobuf)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
# Compact Language Detector 2 (libcld2-dev) ships no pkg-config file.
find_library(CLD2_LIBRARY NAMES cld2 REQUIRED)
find_path(CLD2_INCLUDE_DIR NAMES cld2/public/compact_lang_det.h REQUIRED)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1
    libnotify x11 xtst)

add_library(murnavel_deps INTERFACE)
target_link_libraries(murnavel_deps INTERFACE
    Threads::Threads SQLite::SQLite3 nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog
    Boost::headers CURL::libcurl OpenSSL::SSL OpenSSL::Crypto
    PkgConfig::BROTLI PkgConfig::RE2 PkgConfig::ONIG PkgConfig::ICU PkgConfig::SOXR
    PkgConfig::SNDFILE PkgConfig::EBUR128 PkgConfig::PULSE PkgConfig::OPENBLAS PkgConfig::FFTW
    PkgConfig::PROTOBUF PkgConfig::SODIUM PkgConfig::SECRET onnx_proto ${CLD2_LIBRARY})
# spdlog and fmt from Debian are shared libraries built against the external fmt.
target_compile_definitions(murnavel_deps INTERFACE SPDLOG_FMT_EXTERNAL BOOST_ASIO_NO_DEPRECATED)

# The desktop back end alone needs GTK and WebKit; it links them itself.
add_library(murnavel_gtk_deps INTERFACE)
target_link_libraries(murnavel_gtk_deps INTERFACE PkgConfig::GTK)
