#include "updater/updater_commands.h"

#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "logging/log.h"

#include "net/test_http_server.h"
#include "testing/command_harness.h"
#include "updater/update_channel.h"
#include "updater/update_service.h"

namespace {

using nlohmann::json;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

int run(const std::string& command) {
    return std::system((command + " > /dev/null 2>&1").c_str());
}

// A key pair made by minisign itself, and packages signed with it.
struct Signer {
    std::filesystem::path dir;
    std::string name;
    bool make() {
        return run("minisign -G -W -p '" + (dir / (name + ".pub")).string() + "' -s '" +
                   (dir / (name + ".key")).string() + "'") == 0;
    }
    std::string pubkey_setting() const { return base64(read_file(dir / (name + ".pub"))); }
    // The .minisig text of `file`; `legacy` signs the data itself rather than its hash.
    std::string sign(const std::filesystem::path& file, bool legacy = false) const {
        auto sig = dir / (name + ".minisig");
        run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" +
            (dir / (name + ".key")).string() + "' -x '" + sig.string() + "' -m '" + file.string() +
            "'");
        return read_file(sig);
    }
};

struct Updates : ::testing::Test {
    testing_support::TempDir dir;
    testing_support::CommandHarness h;
    net::testing::TestHttpServer server;
    Signer signer{dir.path(), "release"};
    std::filesystem::path installed;
    std::string package;

    void SetUp() override {
        if (run("minisign -v") != 0) GTEST_SKIP() << "minisign is not installed";
        ASSERT_TRUE(signer.make());
        updater::register_commands(h.table);
        h.open_database(dir.path());
        std::filesystem::create_directories(dir.path() / "app");
        installed = dir.path() / "app" / "murnavel";
        std::ofstream(installed) << "old build";
        ::chmod(installed.c_str(), 0750);
        h.states.manage(std::make_shared<updater::UpdaterConfig>(
            updater::UpdaterConfig{server.base_url() + "/releases/latest.json",
                                   server.base_url() + "/releases/latest-rc.json",
                                   signer.pubkey_setting(), "1.5.19", installed.string()}));
        for (int i = 0; i < 3000; ++i) package += "new build " + std::to_string(i) + "\n";
        h.record("update-progress");
    }

    // Serves `version` with `bytes` as the package, signed by `by`.
    void offer(const std::string& manifest, const std::string& version, const std::string& bytes,
               const Signer& by, bool send_length = true, bool legacy = false) {
        auto file = dir.path() / "package.bin";
        std::ofstream(file, std::ios::binary) << bytes;
        auto signature = by.sign(file, legacy);
        offer_signed(manifest, version, bytes, signature, send_length);
    }
    void offer_signed(const std::string& manifest, const std::string& version,
                      const std::string& bytes, const std::string& signature,
                      bool send_length = true) {
        json entry = {
            {"version", version},
            {"notes", "n"},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms",
             {{std::string(updater::kPlatformKey),
               {{"url", server.base_url() + "/pkg"}, {"signature", base64(signature)}}}}}};
        server.set_route("/releases/" + manifest, {200, "application/json", entry.dump()});
        server.set_route("/pkg", {200, "application/octet-stream", bytes, send_length, 8192});
    }
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path() / "app"))
            if (e.path() != installed) names.push_back(e.path().filename().string());
        return names;
    }
};

TEST_F(Updates, ChannelIsExactlyStableOrRc) {
    EXPECT_EQ(h.call("get_update_channel").value, "stable");
    for (const char* refused : {"RC", " rc", "beta"}) {
        SCOPED_TRACE(refused);
        auto reply = h.call("set_update_channel", {{"channel", refused}});
        ASSERT_FALSE(reply.ok);
        EXPECT_EQ(reply.value,
                  std::string("Invalid channel: ") + refused + ". Must be 'stable' or 'rc'.");
        EXPECT_EQ(h.call("get_update_channel").value, "stable");
    }
    ASSERT_TRUE(h.call("set_update_channel", {{"channel", "rc"}}).ok);
    EXPECT_EQ(h.call("get_update_channel").value, "rc");
    auto connection = h.states.try_get<database::AppState>()->db_manager.pool().acquire();
    ASSERT_TRUE(
        (*connection)
            ->execute("UPDATE user_preferences SET value = 'RC' WHERE key = 'update_channel'"));
    EXPECT_EQ(h.call("get_update_channel").value, "stable");
}

TEST_F(Updates, OnlyAStrictlyNewerVersionIsOffered) {
    struct Case {
        const char* version;
        bool available;
    } cases[] = {{"1.5.19", false},
                 {"1.5.0", false},
                 {"v1.4.99", false},
                 {"1.5.20", true},
                 {"1.6.0-rc.1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        offer("latest.json", c.version, package, signer);
        auto reply = h.call("check_for_update");
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(reply.value["available"], c.available);
        EXPECT_EQ(reply.value["current_version"], "1.5.19");
        EXPECT_EQ(reply.value["version"],
                  c.available ? nlohmann::json(c.version) : nlohmann::json());
    }
    offer("latest.json", "1.5.19", package, signer);
    auto none = h.call("download_and_install_update");
    ASSERT_FALSE(none.ok);
    EXPECT_EQ(none.value, "No update available");
}

TEST_F(Updates, RcChannelReadsTheRcManifest) {
    offer("latest.json", "1.5.19", package, signer);
    offer("latest-rc.json", "1.6.0-rc.2", package, signer);
    ASSERT_TRUE(h.call("set_update_channel", {{"channel", "rc"}}).ok);
    auto reply = h.call("check_for_update");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(
        reply.value,
        json::parse(R"({"available":true,"version":"1.6.0-rc.2","current_version":"1.5.19"})"));
}

TEST_F(Updates, InstallsASignedPackageWithProgressInOrder) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        std::ofstream(installed) << "old build";
        offer("latest.json", "1.6.0", package, signer, true, legacy);
        auto before = h.recorded().size();
        auto reply = h.call("download_and_install_update");
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(read_file(installed), package);
        struct stat info {};
        ::stat(installed.c_str(), &info);
        EXPECT_EQ(info.st_mode & 0777, 0750u);
        EXPECT_TRUE(leftovers().empty());

        auto events = h.recorded();
        events.erase(events.begin(), events.begin() + static_cast<long>(before));
        ASSERT_GE(events.size(), 4u);
        EXPECT_EQ(events.front().second, json::parse(R"({"event":"Started","content_length":)" +
                                                     std::to_string(package.size()) +
                                                     R"(,"chunk_length":null,"downloaded":null})"));
        EXPECT_EQ(
            events.back().second,
            json::parse(
                R"({"event":"Finished","content_length":null,"chunk_length":null,"downloaded":null})"));
        uint64_t total = 0;
        for (size_t i = 1; i + 1 < events.size(); ++i) {
            const auto& e = events[i].second;
            ASSERT_EQ(e["event"], "Progress");
            total += e["chunk_length"].get<uint64_t>();
            EXPECT_EQ(e["downloaded"], total);
            EXPECT_EQ(e["content_length"], package.size());
        }
        EXPECT_EQ(total, package.size());
    }
}

TEST_F(Updates, UnknownLengthIsNullThroughout) {
    offer("latest.json", "1.6.0", package, signer, false);
    ASSERT_TRUE(h.call("download_and_install_update").ok);
    auto events = h.recorded();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().second["event"], "Started");
    for (const auto& [name, payload] : events) EXPECT_TRUE(payload["content_length"].is_null());
}

TEST_F(Updates, RefusedPackagesChangeNothing) {
    Signer stranger{dir.path(), "stranger"};
    ASSERT_TRUE(stranger.make());
    auto file = dir.path() / "package.bin";
    std::ofstream(file, std::ios::binary) << package;
    auto good_signature = signer.sign(file);
    std::string tampered = package;
    tampered[tampered.size() / 2] ^= 0x01;

    struct Case {
        const char* name;
        std::function<void()> serve;
        std::string error;
    } cases[] = {
        {"a tampered byte", [&] { offer_signed("latest.json", "1.6.0", tampered, good_signature); },
         "Download and install failed: signature verification failed"},
        {"another key", [&] { offer("latest.json", "1.6.0", package, stranger); },
         "Download and install failed: the signature was made with another key"},
        {"a missing package",
         [&] {
             offer_signed("latest.json", "1.6.0", package, good_signature);
             server.set_route("/pkg", {404, "text/plain", "gone"});
         },
         "Download and install failed: download failed with status 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        auto reply = h.call("download_and_install_update");
        ASSERT_FALSE(reply.ok);
        EXPECT_TRUE(reply.value.get<std::string>().starts_with(c.error)) << reply.value;
        EXPECT_EQ(read_file(installed), "old build");
        EXPECT_TRUE(leftovers().empty());
    }
    for (const auto& [name, payload] : h.recorded()) EXPECT_NE(payload["event"], "Finished");
}

// The key was "linux-x86_64" on every build: an arm build installed the x86 package.
TEST_F(Updates, OnlyThePackageForThisArchitectureIsTaken) {
#if defined(__x86_64__)
    EXPECT_EQ(updater::kPlatformKey, "linux-x86_64");
    const char* other = "linux-aarch64";
#elif defined(__aarch64__)
    EXPECT_EQ(updater::kPlatformKey, "linux-aarch64");
    const char* other = "linux-x86_64";
#else
    const char* other = "linux-x86_64";
#endif
    json entry = {
        {"version", "1.6.0"},
        {"platforms", {{other, {{"url", server.base_url() + "/pkg"}, {"signature", "x"}}}}}};
    server.set_route("/releases/latest.json", {200, "application/json", entry.dump()});
    auto reply = h.call("download_and_install_update");
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value,
              "Update check failed: no package for platform " + std::string(updater::kPlatformKey));
    EXPECT_EQ(read_file(installed), "old build");
}

// The download named its channel as "Downloading update from channel on channel 'stable'".
TEST_F(Updates, LogLinesNameTheChannelOnce) {
    ASSERT_TRUE(logging::init_file(dir.path() / "logs"));
    offer("latest.json", "1.5.19", package, signer);
    ASSERT_TRUE(h.call("check_for_update").ok);
    ASSERT_FALSE(h.call("download_and_install_update").ok);
    const auto text = read_file(dir.path() / "logs" / "murnavel.log");
    const auto manifest = server.base_url() + "/releases/latest.json";
    EXPECT_NE(text.find("Checking for updates on channel 'stable' -> " + manifest + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Downloading update from channel 'stable' -> " + manifest + "\n"),
              std::string::npos)
        << text;
}

// After an install without a restart the executable's link ends in " (deleted)"; the next
// install wrote a file of that name beside the real one.
TEST(CurrentExecutable, DropsTheDeletedMark) {
    const struct {
        const char* link;
        const char* path;
    } cases[] = {
        {"/opt/murnavel/murnavel (deleted)", "/opt/murnavel/murnavel"},
        {"/opt/murnavel/murnavel", "/opt/murnavel/murnavel"},
        {"/opt/murnavel (deleted)/murnavel", "/opt/murnavel (deleted)/murnavel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(updater::without_deleted_suffix(c.link), std::filesystem::path(c.path));
    }
    EXPECT_FALSE(updater::current_executable().string().ends_with(" (deleted)"));
    EXPECT_TRUE(std::filesystem::exists(updater::current_executable()));
}

TEST_F(Updates, UnreachableOrBrokenManifestFailsTheCheck) {
    server.set_route("/releases/latest.json", {200, "application/json", "{\"version\":"});
    auto broken = h.call("check_for_update");
    ASSERT_FALSE(broken.ok);
    EXPECT_TRUE(
        broken.value.get<std::string>().starts_with("Update check failed: invalid manifest"))
        << broken.value;
    h.states.try_get<updater::UpdaterConfig>()->stable_manifest_url =
        "http://192.0.2.1/releases/latest.json";
    auto insecure = h.call("check_for_update");
    ASSERT_FALSE(insecure.ok);
    EXPECT_TRUE(insecure.value.get<std::string>().starts_with("Update check failed: "))
        << insecure.value;
}

}  // namespace

namespace {

TEST(ManifestUrls, RcSitsBesideTheCompiledStableManifest) {
    auto urls = updater::manifest_urls("https://files.example/app/releases/latest.json");
    EXPECT_EQ(urls.stable, "https://files.example/app/releases/latest.json");
    EXPECT_EQ(urls.rc, "https://files.example/app/releases/latest-rc.json");
}

}  // namespace

namespace {

TEST(UpdateEndpointSetting, NamesTheStableManifestAndTheRcBesideIt) {
    testing_support::TempDir dir;
    testing_support::CommandHarness h;
    net::testing::TestHttpServer server;
    updater::register_commands(h.table);
    h.open_database(dir.path());
    server.set_route("/r/latest.json", {200, "application/json", R"({"version":"0.0.1"})"});
    server.set_route("/r/latest-rc.json", {200, "application/json", R"({"version":"0.0.2"})"});
    ::setenv("MURNAVEL_UPDATE_ENDPOINT", (server.base_url() + "/r/latest.json").c_str(), 1);
    auto stable = h.call("check_for_update");
    ASSERT_TRUE(h.call("set_update_channel", {{"channel", "rc"}}).ok);
    auto rc = h.call("check_for_update");
    ::unsetenv("MURNAVEL_UPDATE_ENDPOINT");
    ASSERT_TRUE(stable.ok) << stable.value;
    ASSERT_TRUE(rc.ok) << rc.value;
    EXPECT_EQ(stable.value["available"], false);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/r/latest.json");
    EXPECT_EQ(seen[1].target, "/r/latest-rc.json");
}

}  // namespace
