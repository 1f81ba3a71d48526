#include "shell/plugins/fs_commands.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "app_context/generated_context.h"
#include "runtime/runtime.h"
#include "shell/file_drop.h"
#include "shell/shell.h"
#include "testing/command_harness.h"
#include "testing/scoped_env.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

class NoAssets : public app_context::AssetTable {
public:
    std::optional<std::span<const std::byte>> find(std::string_view) const override {
        return std::nullopt;
    }
};

void write(const fs::path& path, const std::string& body) {
    std::ofstream(path, std::ios::binary) << body;
}

// The read command over a home folder of its own, with one drop remembered per case.
class FsCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { runtime::start(2); }
    static void TearDownTestSuite() { runtime::shutdown(); }

    void SetUp() override {
        auto pattern = (fs::temp_directory_path() / "fs-commands-XXXXXX").string();
        m_root = ::mkdtemp(pattern.data());
        m_home = m_root / "home";
        fs::create_directories(m_home / "Pictures" / "folder.png");
        m_env.emplace("HOME", m_home.string());
        auto created = app_context::create_generated_context(std::make_unique<NoAssets>());
        ASSERT_TRUE(created) << created.error();
        m_context.emplace(std::move(*created));
        register_fs_commands(h.table, *m_context);
        h.states.manage(m_dropped);
    }
    void TearDown() override { fs::remove_all(m_root); }

    testing_support::CommandReply read(const fs::path& path) {
        return h.call("plugin:fs|read_file", {{"path", path.string()}});
    }

    testing_support::CommandHarness h;
    std::shared_ptr<DroppedFiles> m_dropped = std::make_shared<DroppedFiles>();
    fs::path m_root, m_home;
    std::optional<testing_support::ScopedEnv> m_env;
    std::optional<app_context::GeneratedContext> m_context;
};

TEST_F(FsCommands, ReadsADroppedImageAsBytes) {
    const auto image = m_home / "Pictures" / "Timetable.PNG";
    write(image, std::string("\x89PNG\0\xff", 6));
    m_dropped->remember({image});
    auto reply = read(image);
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.value, nlohmann::json::array({0x89, 'P', 'N', 'G', 0, 0xff}));
    // The same file named through "." and ".." components is the dropped one.
    EXPECT_TRUE(read(m_home / "Pictures" / "." / ".." / "Pictures" / "Timetable.PNG").ok);
}

TEST_F(FsCommands, RefusesWhatTheUserDidNotDrop) {
    const auto dropped = m_home / "Pictures" / "week.png";
    const auto other = m_home / "Pictures" / "other.png";
    const auto text = m_home / "notes.txt";
    const auto outside = m_root / "outside.png";
    for (const auto& path : {dropped, other, text, outside}) write(path, "x");
    m_dropped->remember(
        {dropped, text, outside, m_home / "Pictures" / "folder.png", m_home / "gone.png"});
    const struct {
        const char* name;
        fs::path path;
        std::string error;
    } cases[] = {
        {"a file of the folder that was not dropped", other, "forbidden path: " + other.string()},
        {"a relative name", "week.png", "forbidden path: week.png"},
        {"a dropped file that is not an image", text, "forbidden path: " + text.string()},
        {"a dropped image outside the home folder", outside, "forbidden path: " + outside.string()},
        {"a dropped folder named like an image", m_home / "Pictures" / "folder.png",
         "not a regular file: " + (m_home / "Pictures" / "folder.png").string()},
        {"a dropped file removed since", m_home / "gone.png",
         "failed to open " + (m_home / "gone.png").string() + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        auto reply = read(c.path);
        EXPECT_FALSE(reply.ok) << c.name;
        EXPECT_EQ(reply.value, c.error) << c.name;
    }
    // A later drop replaces the earlier one.
    EXPECT_TRUE(read(dropped).ok);
    m_dropped->remember({other});
    EXPECT_FALSE(read(dropped).ok);
    EXPECT_TRUE(read(other).ok);
}

// A window that only keeps its drop handler.
class DropWindow final : public Window {
public:
    const std::string& label() const override { return m_label; }
    Result<void> show() override { return {}; }
    Result<void> hide() override { return {}; }
    Result<void> unminimize() override { return {}; }
    Result<void> set_focus() override { return {}; }
    bool is_visible() const override { return true; }
    bool is_minimized() const override { return false; }
    Result<void> eval(std::string) override { return {}; }
    Result<void> request_close() override { return {}; }
    void on_close_requested(std::function<bool()>) override {}
    void on_file_drop(std::function<void(const FileDrop&)> handler) override {
        drop = std::move(handler);
    }
    std::function<void(const FileDrop&)> drop;

private:
    std::string m_label = "main";
};

TEST_F(FsCommands, EachDragStepReachesThePageAndADropMayBeReadBack) {
    const auto image = m_home / "week.jpeg";
    write(image, "jpeg");
    DropWindow window;
    std::vector<std::pair<std::string, nlohmann::json>> seen;
    std::mutex mutex;
    h.events.listen(std::string(kFileDropEvent), [&](const ipc::Event& event) {
        std::lock_guard lock(mutex);
        seen.emplace_back(std::string(event.target), *event.payload);
    });
    deliver_file_drops(window, h.app, m_dropped);
    ASSERT_TRUE(window.drop);
    EXPECT_FALSE(read(image).ok);  // hovering is not dropping
    for (auto kind : {FileDropKind::Enter, FileDropKind::Over, FileDropKind::Leave})
        window.drop({kind, {}});
    window.drop({FileDropKind::Drop, {image}});
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, nlohmann::json>>{
                        {"main", {{"type", "enter"}}},
                        {"main", {{"type", "over"}}},
                        {"main", {{"type", "leave"}}},
                        {"main", {{"type", "drop"}, {"paths", {image.string()}}}},
                    }));
    EXPECT_TRUE(read(image).ok);
}

TEST(FileDrop, TheLocalFilesOfAUriList) {
    const auto paths = paths_from_uri_list(
        "# dragged from a file manager\r\n"
        "file:///home/ada/My%20Week.png\r\n"
        "file://localhost/home/ada/b.jpg\n"
        "file://other-host/home/ada/c.png\n"
        "https://example.org/d.png\n"
        "file:///home/ada/../ada/./e.webp\n"
        "file:///bad%00name.png\n"
        "file:relative.png\n"
        "file:///home/ada/%E6%99%82%E9%96%93%E5%89%B2.png");
    EXPECT_EQ(paths, (std::vector<fs::path>{"/home/ada/My Week.png", "/home/ada/b.jpg",
                                            "/home/ada/e.webp", "/home/ada/時間割.png"}));
    EXPECT_TRUE(paths_from_uri_list("").empty());
}

}  // namespace
}  // namespace shell
