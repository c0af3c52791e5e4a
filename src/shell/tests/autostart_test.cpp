/*
 * Checks XdgAutostart against a temporary folder: how autostart_exec_line quotes the program's
 * path for a desktop entry, and how the entry is written, read and removed. It also checks that an
 * entry marked Hidden counts as off, and that paths which would break the entry's lines are
 * refused without creating a file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/autostart.hpp"
#include "support/temp_dir.hpp"

namespace qm::shell {
namespace {

std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Autostart, ExecLineQuotesThePathAndAddsMinimized) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/quillmere", R"("/usr/bin/quillmere" --minimized)"},
        {"/opt/My Apps/quillmere", R"("/opt/My Apps/quillmere" --minimized)"},
        {"/opt/a\"b/q", R"("/opt/a\\"b/q" --minimized)"},
        {"/opt/$HOME/q", R"("/opt/\\$HOME/q" --minimized)"},
        {"/opt/a`b/q", R"("/opt/a\\`b/q" --minimized)"},
        {"/opt/a\\b/q", R"("/opt/a\\\\b/q" --minimized)"},
        {"/opt/100%/q", R"("/opt/100%%/q" --minimized)"},
    };
    for (const auto& [exe, line] : cases) EXPECT_EQ(autostart_exec_line(exe), line) << exe;
}

TEST(Autostart, EntryIsWrittenReadAndRemoved) {
    test::TempDir dir;
    XdgAutostart autostart(dir.path(), "/usr/bin/quillmere");
    // The entry lives under "autostart/" in the folder passed in, named after the package.
    EXPECT_EQ(autostart.entry_path(), dir / "autostart/quillmere.desktop");
    EXPECT_FALSE(autostart.enabled());
    // Disabling when no entry exists still succeeds.
    EXPECT_TRUE(autostart.set_enabled(false)) << "removing a missing entry is no error";

    ASSERT_TRUE(autostart.set_enabled(true));
    EXPECT_TRUE(autostart.enabled());
    const std::string text = read(autostart.entry_path());
    // The entry must begin with its group header; rfind from 0 is a prefix test.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nExec=\"/usr/bin/quillmere\" --minimized\n"), std::string::npos);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    ASSERT_TRUE(autostart.set_enabled(true)) << "enabling twice rewrites the same entry";
    // Enabling a second time gives byte-for-byte the same file.
    EXPECT_EQ(read(autostart.entry_path()), text);

    ASSERT_TRUE(autostart.set_enabled(false));
    EXPECT_FALSE(autostart.enabled());
    EXPECT_FALSE(std::filesystem::exists(autostart.entry_path()));
}

TEST(Autostart, AnEntrySwitchedOffByTheDesktopCountsAsOff) {
    test::TempDir dir;
    XdgAutostart autostart(dir.path(), "/usr/bin/quillmere");
    ASSERT_TRUE(autostart.set_enabled(true));
    // Appending Hidden=true marks the entry as switched off by the desktop while the file stays in
    // place.
    std::ofstream(autostart.entry_path(), std::ios::app) << "Hidden=true\n";
    EXPECT_FALSE(autostart.enabled());
}

TEST(Autostart, RefusesAProgramPathThatWouldBreakTheEntry) {
    test::TempDir dir;
    // A newline in the path would start a new line with its own key in the entry, and an empty
    // path names no program; both must fail and leave no file behind.
    EXPECT_FALSE(XdgAutostart(dir.path(), "/opt/a\nExec=evil/q").set_enabled(true));
    EXPECT_FALSE(XdgAutostart(dir.path(), "").set_enabled(true));
    EXPECT_FALSE(std::filesystem::exists(dir / "autostart/quillmere.desktop"));
}

}  // namespace
}  // namespace qm::shell
