#include "net/inbox_core.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>

namespace net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = InboxCore::Clock;

// Far enough that a sleep that ends was woken, not timed out.
constexpr auto kFar = std::chrono::hours(1);
// How long the test waits for a task that should end at once.
constexpr auto kPatience = 30s;

// The smallest inbox: one queue of numbers.
class Numbers : public InboxCore {
public:
    explicit Numbers(asio::io_context& network) : InboxCore(network) {}

    void push(int number) {
        std::lock_guard lock(mutex());
        m_items.push_back(number);
        wake_locked();
    }
    // Empty: nothing queued (the task is armed), or every sender gone when `senders_gone`.
    std::optional<int> take(bool& senders_gone) {
        std::lock_guard lock(mutex());
        senders_gone = false;
        if (!m_items.empty()) {
            const int number = m_items.front();
            m_items.pop_front();
            return number;
        }
        if (senders_gone_locked()) {
            senders_gone = true;
            return std::nullopt;
        }
        arm_locked();
        return std::nullopt;
    }

private:
    std::deque<int> m_items;  // guarded by mutex()
};

// A network thread of the test's own, joined at the end.
class InboxCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_thread = std::thread([this] { m_network.run(); });
    }
    void TearDown() override {
        m_work.reset();
        m_network.stop();  // a task that failed to end would keep the thread
        m_thread.join();
    }

    // Runs `task` on the network thread; the future holds what it answers.
    template <class T>
    std::future<T> run(std::function<asio::awaitable<T>()> task) {
        return asio::co_spawn(m_network, std::move(task), asio::use_future);
    }

    asio::io_context m_network;
    asio::executor_work_guard<asio::io_context::executor_type> m_work{m_network.get_executor()};
    std::thread m_thread;
};

// The task's loop: takes what is queued, sleeps when there is nothing, ends at `stop_at` or
// when every sender is gone. Answers what it took.
asio::awaitable<std::vector<int>> drain(Numbers& inbox, int stop_at) {
    std::vector<int> taken;
    while (true) {
        bool senders_gone = false;
        auto next = inbox.take(senders_gone);
        if (senders_gone) break;
        if (!next) {
            co_await inbox.sleep(Clock::now() + kFar);
            continue;
        }
        taken.push_back(*next);
        if (*next == stop_at) break;
    }
    co_return taken;
}

TEST_F(InboxCoreTest, EachKindOfArrivalWakesASleepingTask) {
    struct Case {
        const char* name;
        std::function<void(Numbers&)> arrive;
        std::vector<int> taken;
    };
    const Case cases[] = {
        {"a queued item", [](Numbers& inbox) { inbox.push(7); }, {7}},
        {"the last sender's drop", [](Numbers& inbox) { inbox.drop_sender(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inbox = std::make_shared<Numbers>(m_network);
        inbox->add_sender();
        auto taken = run<std::vector<int>>([inbox]() -> asio::awaitable<std::vector<int>> {
            co_return co_await drain(*inbox, 7);
        });
        c.arrive(*inbox);
        ASSERT_EQ(taken.wait_for(kPatience), std::future_status::ready);
        EXPECT_EQ(taken.get(), c.taken);
    }
}

TEST_F(InboxCoreTest, ArrivalBetweenFindingNothingAndSleepingIsNotLost) {
    auto inbox = std::make_shared<Numbers>(m_network);
    inbox->add_sender();
    auto after_sleep = run<std::optional<int>>([inbox]() -> asio::awaitable<std::optional<int>> {
        bool senders_gone = false;
        EXPECT_FALSE(inbox->take(senders_gone));
        // Another thread sends while this task has found nothing and has not slept yet.
        std::thread([inbox] { inbox->push(1); }).join();
        co_await inbox->sleep(Clock::now() + kFar);
        co_return inbox->take(senders_gone);
    });
    ASSERT_EQ(after_sleep.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(after_sleep.get(), 1);
}

TEST_F(InboxCoreTest, PokeWakesAnArmedWait) {
    auto inbox = std::make_shared<Numbers>(m_network);
    auto ended = run<void>([inbox]() -> asio::awaitable<void> {
        inbox->arm();
        std::thread([inbox] { inbox->poke(); }).join();
        co_await inbox->sleep();
    });
    EXPECT_EQ(ended.wait_for(kPatience), std::future_status::ready);
}

TEST_F(InboxCoreTest, OnlyTheLastSendersDropWakesTheTask) {
    auto inbox = std::make_shared<Numbers>(m_network);
    inbox->add_sender();
    inbox->add_sender();
    // The sleep after the first drop runs to its deadline; the second drop ends the task.
    auto slept_to_deadline = run<bool>([inbox]() -> asio::awaitable<bool> {
        bool senders_gone = false;
        EXPECT_FALSE(inbox->take(senders_gone));
        std::thread([inbox] { inbox->drop_sender(); }).join();
        const auto deadline = Clock::now() + 50ms;
        co_await inbox->sleep(deadline);
        const bool timed_out = Clock::now() >= deadline;
        EXPECT_FALSE(inbox->take(senders_gone));
        EXPECT_FALSE(senders_gone);
        std::thread([inbox] { inbox->drop_sender(); }).join();
        co_await inbox->sleep(Clock::now() + kFar);
        EXPECT_FALSE(inbox->take(senders_gone));
        EXPECT_TRUE(senders_gone);
        co_return timed_out;
    });
    ASSERT_EQ(slept_to_deadline.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(slept_to_deadline.get());
}

}  // namespace
}  // namespace net
