/*
 * Tests the launch-argument helpers. has_flag matches only whole arguments. handed_over_paths
 * turns a later launch's argument list into absolute paths resolved against the caller's working
 * folder. The second test builds a temporary tree with a file, a subfolder, a live and a dangling
 * symlink, and a file whose name starts with a dash. It then checks a table of argument lists and
 * folders against the exact list expected back.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "shell/launch_args.hpp"
#include "support/temp_dir.hpp"

namespace qm::shell {
namespace {

namespace fs = std::filesystem;

TEST(LaunchArgs, MinimizedFlagIsAnyExactArgument) {
    // The second line shows that the first element is searched too. Only an exact argument counts:
    // "--minimized=1" and "-minimized" do not match.
    EXPECT_TRUE(has_flag({"quillmere", "--minimized"}, "--minimized"));
    EXPECT_TRUE(has_flag({"--minimized"}, "--minimized"));
    EXPECT_FALSE(has_flag({"quillmere", "--minimized=1", "-minimized"}, "--minimized"));
    EXPECT_FALSE(has_flag({}, "--minimized"));
}

TEST(LaunchArgs, SecondLaunchPathsResolveInTheCallersFolder) {
    test::TempDir dir;
    fs::create_directories(dir / "caller" / "sub");
    std::ofstream(dir / "caller" / "a.txt") << "a";
    std::ofstream(dir / "caller" / "sub" / "b.txt") << "b";
    std::ofstream(dir / "-dash.txt") << "d";
    fs::create_symlink(dir / "caller" / "a.txt", dir / "caller" / "link");
    fs::create_symlink(dir / "nowhere", dir / "caller" / "dangling");
    const std::string caller = (dir / "caller").string();
    const std::string abs_b = (dir / "caller" / "sub" / "b.txt").string();

    struct Case {
        std::vector<std::string> argv;
        std::optional<std::string> cwd;
        std::vector<std::string> expected;
    };
    // In these cases the first argument is always skipped. Options, missing names, empty strings
    // and dangling links are dropped. "." segments are removed, but ".." is kept as written. A
    // relative name needs a folder that is present and absolute, and duplicates stay. A name
    // ending in "/" or "/." is kept only for a folder, returned as "sub/".
    const Case cases[] = {
        {{"quillmere", "a.txt", "sub/b.txt"}, caller, {caller + "/a.txt", abs_b}},
        {{"quillmere", "./a.txt", "sub/./b.txt"}, caller, {caller + "/a.txt", abs_b}},
        {{"quillmere", "sub/../a.txt"}, caller, {caller + "/sub/../a.txt"}},
        {{"quillmere", "sub"}, caller, {caller + "/sub"}},
        {{"a.txt"}, caller, {}},  // the program path itself is never a path
        {{"quillmere", "--minimized", "-x", "missing.txt", "", "a.txt"}, caller, {caller + "/a.txt"}},
        {{"quillmere", "link", "dangling"}, caller, {caller + "/link"}},
        {{"quillmere", abs_b, "a.txt"}, std::nullopt, {abs_b}},
        {{"quillmere", "a.txt"}, std::string("relative/dir"), {}},
        {{"quillmere", "a.txt"}, std::string(), {}},
        {{"quillmere", (dir / "-dash.txt").string()}, caller, {(dir / "-dash.txt").string()}},
        {{"quillmere", "a.txt", "a.txt"}, caller, {caller + "/a.txt", caller + "/a.txt"}},
        // Only a folder is found under a name with a final "/" or "/.".
        {{"quillmere", "a.txt/", "a.txt/.", "a.txt//", "sub/."}, caller, {caller + "/sub/"}},
    };
    for (const auto& c : cases) {
        // The argument list and the folder (or "(none)") are printed with any mismatch, so the
        // failing case can be told apart.
        EXPECT_EQ(handed_over_paths(c.argv, c.cwd), c.expected)
            << ::testing::PrintToString(c.argv) << " in " << c.cwd.value_or("(none)");
    }
}

}  // namespace
}  // namespace qm::shell
