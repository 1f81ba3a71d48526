#include "shell/deep_link.h"

#include <fstream>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

namespace shell {
namespace {

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DeepLink, OnlyLinksOfTheSchemeAreTaken) {
    const std::vector<std::string> args = {"murnavel://auth?code=1",
                                           "MURNAVEL:open",
                                           "https://murnavel/x",
                                           "murnavelx://no",
                                           "murnavel",
                                           "--flag",
                                           "murnavel:"};
    EXPECT_EQ(deep_links(args, "murnavel"),
              (std::vector<std::string>{"murnavel://auth?code=1", "MURNAVEL:open"}));
}

TEST(DeepLink, QueryAndFragmentAreRedacted) {
    const struct {
        const char* link;
        const char* logged;
    } cases[] = {
        {"murnavel://auth/callback?code=abc&state=x", "murnavel://auth/callback?[redacted]"},
        {"murnavel://auth#access_token=t", "murnavel://auth#[redacted]"},
        {"murnavel://auth?code=a#b", "murnavel://auth?[redacted]#[redacted]"},
        {"murnavel://meeting/42", "murnavel://meeting/42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(redact_link(c.link), c.logged);
    }
    EXPECT_EQ(redact_link_list(R"(["murnavel://a?code=1","murnavel://b"])"),
              R"(["murnavel://a?[redacted]","murnavel://b"])");
    EXPECT_EQ(redact_link_list("murnavel://not-a-list?code=1"), "murnavel:[redacted]");
}

TEST(DeepLink, HandlerEntryIsWrittenAndMadeTheDefaultKeepingOtherDefaults) {
    auto pattern = (std::filesystem::temp_directory_path() / "deep-link-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    const auto mimeapps = folder / "config" / "mimeapps.list";
    std::filesystem::create_directories(mimeapps.parent_path());
    std::ofstream(mimeapps)
        << "[Default Applications]\ntext/html=browser.desktop\n"
           "x-scheme-handler/murnavel=old.desktop\n[Added Associations]\ntext/plain=e.desktop\n";

    SchemeHandler handler{"murnavel", "app.murnavel.desktop", "Murnavel", "/opt/My Apps/murnavel",
                          folder / "applications"};
    auto entry = install_scheme_handler(handler, mimeapps);
    ASSERT_TRUE(entry) << entry.error();
    const auto desktop = read(*entry);
    EXPECT_NE(desktop.find("MimeType=x-scheme-handler/murnavel;\n"), std::string::npos);
    EXPECT_NE(desktop.find("Exec=\"/opt/My Apps/murnavel\" %u\n"), std::string::npos);
    EXPECT_EQ(read(mimeapps),
              "[Default Applications]\ntext/html=browser.desktop\n"
              "x-scheme-handler/murnavel=app.murnavel.desktop-handler.desktop\n"
              "[Added Associations]\ntext/plain=e.desktop\n");

    // Without a list yet, one is created with the section.
    std::filesystem::remove(mimeapps);
    ASSERT_TRUE(install_scheme_handler(handler, mimeapps));
    EXPECT_EQ(
        read(mimeapps),
        "[Default Applications]\nx-scheme-handler/murnavel=app.murnavel.desktop-handler.desktop\n");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace shell
