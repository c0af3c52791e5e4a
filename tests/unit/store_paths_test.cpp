/*
 * Tests for how the program's folders are derived from the environment, always through an injected
 * lookup rather than the real one. Paths::from_environment computes the data and local-data
 * folders without creating them, and it makes a private temporary folder. It refuses that
 * temporary folder when a link stands in its place, and refuses any data folder that lies inside
 * it. ensure_private_dir is checked on its own: it narrows permissions and rejects a file or a
 * foreign owner.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "store/paths.hpp"
#include "support/temp_dir.hpp"

namespace qm::store {
namespace {
namespace fs = std::filesystem;

// The map is moved into the lambda so the lookup outlives the caller's argument; a name the map
// lacks reads as unset.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Order of precedence traced by the rows: APPDATA and LOCALAPPDATA come first, then
// XDG_CONFIG_HOME and XDG_DATA_HOME, then HOME/.config and HOME/.local/share. The temporary folder
// is XDG_RUNTIME_DIR/Quillmere; without it, it is TMPDIR or /tmp with "Quillmere-<uid>". An empty
// or relative value counts as unset, so "rel" falls back to /h/.config.
TEST(DataFolders, LinuxValues) {
    // The fallback temporary name embeds the effective uid, so the expected values are built from
    // it.
    const std::string uid = std::to_string(::geteuid());
    const struct {
        const char* name;
        std::map<std::string, std::string> env;
        const char* data;
        const char* local;
        std::string temp;
    } cases[] = {
        {"Windows variables win", {{"APPDATA", "/w/roam"}, {"LOCALAPPDATA", "/w/local"}, {"HOME", "/h"},
                                   {"XDG_CONFIG_HOME", "/x/c"}, {"XDG_RUNTIME_DIR", "/run/user/7"}},
         "/w/roam/Quillmere", "/w/local/Quillmere", "/run/user/7/Quillmere"},
        {"XDG folders", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x/c"}, {"XDG_DATA_HOME", "/x/d"}},
         "/x/c/Quillmere", "/x/d/Quillmere", "/tmp/Quillmere-" + uid},
        {"home defaults", {{"HOME", "/h"}, {"TMPDIR", "/var/tmp"}},
         "/h/.config/Quillmere", "/h/.local/share/Quillmere", "/var/tmp/Quillmere-" + uid},
        {"empty and relative values ignored",
         {{"APPDATA", ""}, {"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_DATA_HOME", ""}, {"XDG_RUNTIME_DIR", "r"}},
         "/h/.config/Quillmere", "/h/.local/share/Quillmere", "/tmp/Quillmere-" + uid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto env = env_of(c.env);
        auto data = data_dir(env);
        auto local = local_data_dir(env);
        ASSERT_TRUE(data.ok() && local.ok());
        EXPECT_EQ(*data, fs::path(c.data));
        EXPECT_EQ(*local, fs::path(c.local));
        EXPECT_EQ(temp_work_dir(env), fs::path(c.temp));
    }
    // A blob's file is its id with ".bin" appended, inside the given folder.
    EXPECT_EQ(blob_path("/l/blobs", "3f2a-id"), fs::path("/l/blobs/3f2a-id.bin"));
}

TEST(DataFolders, StartUpPreparesThePrivateTemporaryFolder) {
    test::TempDir tmp;
    auto p = Paths::from_environment(env_of({{"HOME", (tmp / "home").string()}, {"XDG_RUNTIME_DIR", tmp.path().string()}}));
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->temp_work, tmp / "Quillmere");
    EXPECT_EQ(p->blobs(), tmp / "home/.local/share/Quillmere/blobs");
    struct stat st {};
    // lstat, not stat, so a link to a folder would not pass as the folder itself.
    ASSERT_EQ(::lstat(p->temp_work.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Only the temporary folder is created at start-up; the folders under HOME are not.
    EXPECT_FALSE(fs::exists(tmp / "home"));  // the data folders are only computed
}

TEST(DataFolders, StartUpRefusals) {
    test::TempDir tmp;
    const std::string run = tmp.path().string();
    fs::create_directories(tmp / "elsewhere");
    // A link to a real folder standing at the temporary folder's name is refused rather than
    // followed.
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "Quillmere");
    auto linked = Paths::from_environment(env_of({{"HOME", "/h"}, {"XDG_RUNTIME_DIR", run}}));
    ASSERT_FALSE(linked.ok());
    EXPECT_NE(linked.error().find("Dossier temporaire refusé"), std::string::npos) << linked.error();
    // The link is removed so the later cases reach the inside-the-temporary-folder check instead
    // of this refusal.
    fs::remove(tmp / "Quillmere");

    const struct {
        const char* name;
        std::map<std::string, std::string> env;
    } inside[] = {
        {"data inside", {{"HOME", "/h"}, {"XDG_RUNTIME_DIR", run}, {"APPDATA", run + "/Quillmere/x"}}},
        {"local data inside", {{"HOME", "/h"}, {"XDG_RUNTIME_DIR", run}, {"LOCALAPPDATA", run + "/./Quillmere"}}},
        {"through a link", {{"HOME", "/h"}, {"XDG_RUNTIME_DIR", run}, {"APPDATA", run + "/alias/sub"}}},
    };
    // The alias makes "run/alias/sub" lie inside the temporary folder only once links are
    // resolved. Likewise, "/./" shows that the path is normalised before the comparison.
    fs::create_directory_symlink(tmp / "Quillmere", tmp / "alias");
    for (const auto& c : inside) {
        SCOPED_TRACE(c.name);
        auto p = Paths::from_environment(env_of(c.env));
        ASSERT_FALSE(p.ok());
        EXPECT_NE(p.error().find("dossier temporaire"), std::string::npos) << p.error();
    }
    // A sibling whose name merely starts the same is not inside.
    EXPECT_TRUE(Paths::from_environment(env_of({{"HOME", "/h"}, {"XDG_RUNTIME_DIR", run}, {"APPDATA", run + "/Quillmere2"}})).ok());
}

// A folder open to all is narrowed to 0700 rather than refused. A regular file at the path is
// refused, and so, as root, is a folder owned by another user id.
TEST(DataFolders, PrivateFolderIsNarrowedAndAFileRefused) {
    test::TempDir tmp;
    fs::create_directory(tmp / "wide");
    fs::permissions(tmp / "wide", fs::perms::all);
    ASSERT_TRUE(ensure_private_dir(tmp / "wide").ok());
    EXPECT_EQ(fs::status(tmp / "wide").permissions() & fs::perms::all, fs::perms::owner_all);
    std::ofstream(tmp / "file") << "x";
    EXPECT_FALSE(ensure_private_dir(tmp / "file").ok());
    if (::geteuid() == 0) {  // only root can hand a folder to another user
        fs::create_directory(tmp / "foreign");
        ASSERT_EQ(::chown((tmp / "foreign").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(ensure_private_dir(tmp / "foreign").ok());
    }
}

}  // namespace
}  // namespace qm::store
