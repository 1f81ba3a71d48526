#include "shell/single_instance.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace shell {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto pattern = (std::filesystem::temp_directory_path() / "single-instance-XXXXXX").string();
        m_folder = ::mkdtemp(pattern.data());
        m_socket = m_folder / "instance.sock";
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::filesystem::path m_folder;
    std::filesystem::path m_socket;
};

struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Launch> launches;

    std::function<void(Launch)> sink() {
        return [this](Launch launch) {
            std::lock_guard lock(mutex);
            launches.push_back(std::move(launch));
            changed.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5),
                                [&] { return launches.size() >= count; });
    }
};

TEST_F(SingleInstanceTest, LaterLaunchesReachTheFirstWithTheirArguments) {
    Received received;
    auto first = SingleInstance::acquire(m_socket, {{}, "/"}, received.sink());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(std::holds_alternative<SingleInstance::Primary>(*first));

    for (const auto& args :
         {std::vector<std::string>{"murnavel://open?x=1"}, std::vector<std::string>{}}) {
        auto later =
            SingleInstance::acquire(m_socket, {args, "/home/someone"}, [](Launch) { FAIL(); });
        ASSERT_TRUE(later) << later.error();
        EXPECT_TRUE(std::holds_alternative<SingleInstance::Forwarded>(*later));
    }
    ASSERT_TRUE(received.wait_for(2));
    EXPECT_EQ(received.launches[0].args, std::vector<std::string>{"murnavel://open?x=1"});
    EXPECT_EQ(received.launches[0].cwd, "/home/someone");
    EXPECT_TRUE(received.launches[1].args.empty());
}

TEST_F(SingleInstanceTest, SocketLeftByACrashedInstanceIsTakenOver) {
    // A bound socket file nobody listens on, as a killed process leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, m_socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(m_socket));

    Received received;
    auto first = SingleInstance::acquire(m_socket, {}, received.sink());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(std::holds_alternative<SingleInstance::Primary>(*first));
    auto later = SingleInstance::acquire(m_socket, {{"again"}, ""}, [](Launch) {});
    ASSERT_TRUE(later);
    EXPECT_TRUE(std::holds_alternative<SingleInstance::Forwarded>(*later));
    EXPECT_TRUE(received.wait_for(1));
}

TEST_F(SingleInstanceTest, ThePrimaryGoneTheNextLaunchBecomesPrimary) {
    {
        auto first = SingleInstance::acquire(m_socket, {}, [](Launch) {});
        ASSERT_TRUE(first);
        ASSERT_TRUE(std::holds_alternative<SingleInstance::Primary>(*first));
    }
    EXPECT_FALSE(std::filesystem::exists(m_socket));
    auto next = SingleInstance::acquire(m_socket, {}, [](Launch) {});
    ASSERT_TRUE(next);
    EXPECT_TRUE(std::holds_alternative<SingleInstance::Primary>(*next));
}

TEST_F(SingleInstanceTest, GarbageFromAPeerIsIgnoredAndServingGoesOn) {
    Received received;
    auto first = SingleInstance::acquire(m_socket, {}, received.sink());
    ASSERT_TRUE(first);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, m_socket.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::write(fd, "not json\n", 9), 9);
    ::close(fd);
    auto later = SingleInstance::acquire(m_socket, {{"after"}, ""}, [](Launch) {});
    ASSERT_TRUE(later);
    EXPECT_TRUE(std::holds_alternative<SingleInstance::Forwarded>(*later));
    ASSERT_TRUE(received.wait_for(1));
    EXPECT_EQ(received.launches.size(), 1u);
    EXPECT_EQ(received.launches[0].args, std::vector<std::string>{"after"});
}

}  // namespace
}  // namespace shell
