#include "logging/log.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "logging/rotating_file.h"

namespace logging {
namespace {

constexpr std::size_t kMaxFileBytes = 50'000'000;
constexpr const char* kPattern = "[%Y-%m-%d][%H:%M:%S][%n][%^%l%$] %v";

// Formats lines for the log file; the file rotates itself.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FileSink(std::unique_ptr<RotatingFile> file) : m_file(std::move(file)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        m_file->write(std::string_view(line.data(), line.size()));
    }
    void flush_() override { m_file->flush(); }

private:
    std::unique_ptr<RotatingFile> m_file;  // under the sink's lock
};

// One spdlog logger per module, all on the same sinks.
class Registry {
public:
    Registry() {
        auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        out->set_pattern(kPattern);
        m_sinks.push_back(std::move(out));
    }

    bool add_file(const std::filesystem::path& folder, std::string* error) {
        std::lock_guard lock(m_mutex);
        if (m_has_file) return true;
        auto opened = RotatingFile::open(folder / "murnavel.log", kMaxFileBytes);
        if (!opened) {
            if (error) *error = opened.error();
            return false;
        }
        auto file = std::make_shared<FileSink>(std::move(*opened));
        file->set_pattern(kPattern);
        m_sinks.push_back(file);
        for (auto& [name, logger] : m_loggers) logger->sinks().push_back(file);
        m_has_file = true;
        return true;
    }

    spdlog::logger& get(std::string_view module) {
        std::lock_guard lock(m_mutex);
        auto it = m_loggers.find(module);
        if (it == m_loggers.end()) {
            auto logger = std::make_shared<spdlog::logger>(std::string(module), m_sinks.begin(),
                                                           m_sinks.end());
            logger->set_level(spdlog::level::info);
            logger->flush_on(spdlog::level::info);
            it = m_loggers.emplace(std::string(module), std::move(logger)).first;
        }
        return *it->second;
    }

private:
    std::mutex m_mutex;
    std::vector<spdlog::sink_ptr> m_sinks;  // guarded by m_mutex
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> m_loggers;  // guarded
    bool m_has_file = false;  // guarded by m_mutex
};

Registry& registry() {
    static Registry* instance = new Registry();  // never destroyed: logging works during exit
    return *instance;
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Trace:
            return spdlog::level::trace;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Info:
            return spdlog::level::info;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Error:
            return spdlog::level::err;
    }
    return spdlog::level::info;
}

}  // namespace

std::string escape_controls(std::string_view text) {
    auto is_control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!is_control(c)) {
            out.push_back(ch);
            continue;
        }
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\x";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xf]);
            }
        }
    }
    return out;
}

bool init_file(const std::filesystem::path& folder, std::string* error) {
    return registry().add_file(folder, error);
}

void write(Level level, std::string_view module, std::string_view message) {
    if (!enabled(level)) return;
    // A value from outside (a file name, a language code) must not forge a line or drive
    // the terminal: every control character is written as its escape.
    auto is_plain = [](std::string_view text) {
        for (char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            if (c < 0x20 || c == 0x7f) return false;
        }
        return true;
    };
    if (is_plain(module) && is_plain(message)) {
        registry().get(module).log(to_spdlog(level), message);
        return;
    }
    registry().get(escape_controls(module)).log(to_spdlog(level), escape_controls(message));
}

}  // namespace logging
