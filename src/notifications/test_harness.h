#pragma once

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/manager.h"
#include "ipc/app_handle.h"
#include "platform/desktop_notifications.h"
#include "testing/test_paths.h"

// Tests only: an application handle over a fresh database and configuration folder, with a
// desktop-notification fake in place of libnotify.
namespace notifications::testing {

class FakeDesktop final : public platform::DesktopNotifications {
public:
    Result<platform::DeliveryOutcome> show(std::string_view title, std::string_view body) override {
        std::lock_guard lock(m_mutex);
        if (!failure.empty()) return error(failure);
        shown.push_back(std::string(title) + " | " + std::string(body));
        return platform::DeliveryOutcome::Shown;
    }
    std::vector<std::string> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(shown, {});
    }

    std::string failure;  // non-empty: every show fails with it
    std::vector<std::string> shown;

private:
    std::mutex m_mutex;
};

struct Harness {
    testing_support::TempDir dir;
    ipc::EventBus events;
    ipc::StateRegistry states;
    ipc::AppHandle app{events, states};
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::mutex stored_mutex;
    std::vector<std::string> stored_events;  // payloads of "notification-stored"

    enum class Desktop { Fake, Real };

    explicit Harness(bool with_database = true, Desktop kind = Desktop::Fake) {
        ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        if (kind == Desktop::Fake) states.manage<platform::DesktopNotifications>(desktop);
        events.listen("notification-stored", [this](const ipc::Event& event) {
            std::lock_guard lock(stored_mutex);
            stored_events.push_back(event.payload->dump());
        });
        if (with_database) {
            auto opened = database::DatabaseManager::open((dir.path() / "db.sqlite").string(),
                                                          (dir.path() / "legacy.db").string());
            states.manage(
                std::make_shared<database::AppState>(database::AppState{std::move(*opened)}));
        }
    }

    std::filesystem::path settings_path() const {
        return dir.path() / "config" / "murnavel" / "notifications.json";
    }
    const database::Pool& pool() { return states.try_get<database::AppState>()->db_manager.pool(); }
    std::vector<std::string> take_stored_events() {
        std::lock_guard lock(stored_mutex);
        return std::exchange(stored_events, {});
    }
};

}  // namespace notifications::testing
