#include "shell/launch_relay.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

// A launch that came while the set-up ran was answered but had no receiver: its links
// (sign-in codes among them) were lost.
TEST(LaunchRelay, LaunchesBeforeTheReceiverAreKeptAndHandedOnInOrder) {
    LaunchRelay relay;
    std::vector<std::string> seen;
    relay.arrive({{"murnavel://auth?code=1"}, "/"});
    relay.arrive({{"murnavel://auth?code=2"}, "/"});
    EXPECT_TRUE(seen.empty());

    relay.open([&](Launch launch) { seen.push_back(launch.args.at(0)); });
    EXPECT_EQ(seen, (std::vector<std::string>{"murnavel://auth?code=1", "murnavel://auth?code=2"}));
    relay.arrive({{"murnavel://auth?code=3"}, "/"});
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.back(), "murnavel://auth?code=3");

    relay.close();
    relay.arrive({{"murnavel://late"}, "/"});
    relay.open([&](Launch launch) { seen.push_back(launch.args.at(0)); });
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace shell
