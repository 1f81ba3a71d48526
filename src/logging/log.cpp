#include "logging/log.h"

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include <spdlog/details/file_helper.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace logging {
namespace {

constexpr std::size_t kMaxFileBytes = 50'000'000;
constexpr const char* kPattern = "[%Y-%m-%d][%H:%M:%S][%n][%^%l%$] %v";

std::string file_stamp() {
    auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M-%S", &local);
    return buffer;
}

// The log file: a full file is renamed murnavel_<date>_<time>.log and a new one begun.
// Rotated files are never deleted.
class DatedRotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit DatedRotatingSink(std::filesystem::path path) : m_path(std::move(path)) {
        m_file.open(m_path.string(), false);
        m_size = m_file.size();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        if (m_size > 0 && m_size + line.size() > kMaxFileBytes) rotate();
        m_file.write(line);
        m_size += line.size();
    }
    void flush_() override { m_file.flush(); }

private:
    void rotate() {
        m_file.close();
        const auto stem = "murnavel_" + file_stamp();
        auto target = m_path.parent_path() / (stem + ".log");
        std::error_code ec;
        for (int n = 1; std::filesystem::exists(target, ec); ++n) {
            target = m_path.parent_path() / (stem + "_" + std::to_string(n) + ".log");
        }
        std::filesystem::rename(m_path, target, ec);
        m_file.open(m_path.string(), false);
        m_size = 0;
    }

    std::filesystem::path m_path;
    spdlog::details::file_helper m_file;
    std::size_t m_size = 0;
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
        try {
            std::filesystem::create_directories(folder);
            auto file = std::make_shared<DatedRotatingSink>(folder / "murnavel.log");
            file->set_pattern(kPattern);
            m_sinks.push_back(file);
            for (auto& [name, logger] : m_loggers) logger->sinks().push_back(file);
            m_has_file = true;
            return true;
        } catch (const std::exception& e) {
            if (error) *error = std::string("open log file: ") + e.what();
            return false;
        }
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

bool init_file(const std::filesystem::path& folder, std::string* error) {
    return registry().add_file(folder, error);
}

void write(Level level, std::string_view module, std::string_view message) {
    if (!enabled(level)) return;
    registry().get(module).log(to_spdlog(level), message);
}

}  // namespace logging
