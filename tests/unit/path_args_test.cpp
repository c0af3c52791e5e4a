// Paths as a Linux user hands them over: through the page's commands, on the
// command line of a first or second launch, and as the items keep them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "app/app_state.hpp"
#include "commands/cmd_features.hpp"
#include "commands/cmd_files.hpp"
#include "commands/cmd_protect.hpp"
#include "commands/cmd_restore.hpp"
#include "commands/core.hpp"
#include "commands/startup.hpp"
#include "support/core_fixture.hpp"
#include "support/file_text.hpp"
#include "support/recording_host.hpp"
#include "support/tree_snapshot.hpp"
#include "support/unlocked_app.hpp"

namespace qm::commands {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::write_test_file;

std::string with_nul(const fs::path& p, std::string_view tail) {
    return p.string() + std::string(1, '\0') + std::string(tail);
}

// The system stops at a NUL while every join of ours keeps what follows:
// each command refuses such a path before it touches anything.
TEST(PathArguments, APathHoldingANulIsRefusedBeforeAnyWork) {
    test::UnlockedApp t;
    const fs::path file = t.home() / "f.txt";
    const fs::path folder = t.home() / "Dossier";
    write_test_file(file, "texte");
    write_test_file(folder / "a.txt", "a");
    write_test_file(t.home() / "autre.txt", "à restaurer");
    auto kept = t.call(protect, {{"paths", {(t.home() / "autre.txt").string()}}});
    ASSERT_TRUE(kept.ok()) << kept.error();
    const std::string id = t.index().at(0).id;
    const auto before = test::snapshot_tree(t.home());

    ordered_json features = ordered_json::parse(vault::serialize_feature_settings(vault::default_feature_settings()));
    features["watchedFolders"] = {with_nul(folder, "x")};
    const struct {
        const char* what;
        app::CommandResult (*body)(app::App&, Args&);
        ordered_json args;
    } cases[] = {
        {"protect, a file and a tail", protect, {{"paths", {file.string(), with_nul(file, "junk")}}}},
        {"protect, a folder and a tail", protect, {{"paths", {with_nul(folder, "x")}}}},
        {"restore into a folder and a tail", restore_item, {{"id", id}, {"dest", with_nul(folder, "x")}}},
        {"inspect", cmd_inspect_qmre, {{"path", with_nul(file, ".qmre")}}},
        {"reveal", cmd_reveal, {{"path", with_nul(file, "")}}},
        {"watched folder", cmd_set_features, {{"settings", features}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = t.call(c.body, c.args);
        ASSERT_FALSE(answer.ok()) << answer.value().dump();
        EXPECT_EQ(answer.error(), kNulInPathText);
    }
    EXPECT_EQ(test::snapshot_tree(t.home()), before);
    EXPECT_EQ(t.index().size(), 1u);
    EXPECT_TRUE(t.opener->revealed().empty());
}

// "…/Dossier/" names the folder itself: by default it comes back beside
// where it was, not into itself.
TEST(PathArguments, AFolderProtectedWithATrailingSlashRestoresIntoItsParent) {
    test::UnlockedApp t;
    const fs::path folder = t.home() / "tr" / "Tdir";
    write_test_file(folder / "a.txt", "a");
    auto answer = t.call(protect, {{"paths", {folder.string() + "//"}}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    ASSERT_EQ(answer.value()[0]["ok"], true) << answer.value().dump();
    ASSERT_FALSE(fs::exists(folder));

    auto restored = t.call(restore_item, {{"id", t.index().at(0).id}});
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_EQ(restored.value(), folder.string());
    EXPECT_EQ(test::file_text(folder / "a.txt"), "a");
}

// Start-up arguments, as a shell hands them: relative to the folder the
// program was started in.
class StartupPaths : public ::testing::Test {
protected:
    void SetUp() override {
        cwd_ = fs::current_path();
        fs::current_path(dir.path());
    }
    void TearDown() override { fs::current_path(cwd_); }

    test::TempDir dir;

private:
    fs::path cwd_;
};

// Past a symbolic link, ".." is the parent of where the link leads: folded
// as text it would name, and protect, another file.
TEST_F(StartupPaths, DotDotIsKeptAfterASymbolicLink) {
    write_test_file(dir / "other" / "sub" / "x", "x");
    write_test_file(dir / "other" / "f.txt", "the one named");
    write_test_file(dir / "f.txt", "another");
    fs::create_directory_symlink(dir / "other" / "sub", dir / "link");
    const struct {
        const char* arg;
        std::string kept;
    } cases[] = {
        {"link/../f.txt", (dir / "link" / ".." / "f.txt").string()},
        {"./other/./f.txt", (dir / "other" / "f.txt").string()},
        {"link/", (dir / "link").string() + "/"},
        {"link/.", (dir / "link").string() + "/"},
    };
    for (const auto& c : cases) {
        const auto kept = startup_path_args({"quillmere", c.arg});
        ASSERT_EQ(kept.size(), 1u) << c.arg;
        EXPECT_EQ(kept[0], c.kept) << c.arg;
    }
    EXPECT_EQ(test::file_text(startup_path_args({"quillmere", "link/../f.txt"}).at(0)), "the one named");
}

// A file named with a final "/" or "/." is not there for the system: left
// out like a missing path, while a folder so named is handed over.
TEST_F(StartupPaths, AFileNamedWithAFinalSeparatorOrDotIsLeftOut) {
    write_test_file(dir / "f.txt", "f");
    write_test_file(dir / "x.qmre", "x");
    write_test_file(dir / "docs" / "a.txt", "a");
    EXPECT_EQ(startup_path_args({"quillmere", "f.txt/", "f.txt/.", "f.txt//", "x.qmre/", "docs/."}),
              std::vector<std::string>{(dir / "docs").string() + "/"});
}

// "quillmere .." started in a folder hands over that folder's "..", as
// given; it names no item of its own, so its protection is refused and
// nothing is touched (from inside a linked folder neither).
TEST_F(StartupPaths, DotDotFromTheCurrentFolderIsRefused) {
    for (const char* cwd : {"docs/sub", "lien"}) {
        SCOPED_TRACE(cwd);
        test::UnlockedApp t;
        write_test_file(t.home() / "docs" / "sub" / "s.txt", "s");
        write_test_file(t.home() / "autre" / "dedans" / "d.txt", "d");
        fs::create_directory_symlink(t.home() / "autre" / "dedans", t.home() / "lien");
        fs::current_path(t.home() / cwd);
        const fs::path here = fs::current_path();
        const auto kept = startup_path_args({"quillmere", ".."});
        fs::current_path(dir.path());
        ASSERT_EQ(kept, std::vector<std::string>{(here / "..").string()});
        const auto before = test::snapshot_tree(t.home());

        auto answer = t.call(protect, {{"paths", kept}});
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer.value()[0]["ok"], false);
        EXPECT_EQ(answer.value()[0]["message"], "Métadonnées invalides");
        EXPECT_EQ(test::snapshot_tree(t.home()), before);
        EXPECT_TRUE(t.index().empty());
    }
}

// Linux names are bytes; the page and the journal take only UTF-8. One name
// that is not must not cost the others, and the user is told which.
class HandOver : public test::CoreFixture {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "run");
        store::Paths paths{dir / "data", dir / "local", dir / "run" / "Quillmere"};
        auto seams = std::make_shared<app::HostSeams>();
        seams->notifications = notifications;
        const fs::path home = dir / "home";
        write_test_file(home / "bon.txt", "bon");
        write_test_file(home / "caf\xE9.txt", "latin-1");
        write_test_file(home / "fin.txt", "fin");
        good = (home / "bon.txt").string();
        bad = (home / "caf\xE9.txt").string();
        last = (home / "fin.txt").string();
        CoreOptions options{{"quillmere", good, bad, last}, true, nullptr, seams};
        auto c = start_core_with(std::move(options), paths, clock);
        ASSERT_TRUE(c.ok()) << c.error();
        core = std::move(c).value();
    }

    std::string note() const {
        return "« " + (dir / "home").string() +
               "/caf\xEF\xBF\xBD.txt » n'a pas été pris en charge : son nom n'est pas un texte UTF-8 valide. "
               "Renommez-le, puis recommencez.";
    }

    std::shared_ptr<test::RecordingNotifications> notifications = std::make_shared<test::RecordingNotifications>();
    std::string good, bad, last;
};

TEST_F(HandOver, ANameThatIsNotUtf8IsLeftOutAndNamed) {
    EXPECT_EQ(refused_name_text(bad), note());
    // First launch, locked: the note waits for the journal of the next unlock.
    const auto queued = call("take_pending_paths");
    ASSERT_TRUE(queued.ok()) << queued.error();
    EXPECT_EQ(queued.value(), ordered_json::array({good, last}));
    EXPECT_EQ(call("take_pending_paths").value(), ordered_json::array());
    ASSERT_EQ(notifications->shown().size(), 1u);
    EXPECT_EQ(notifications->shown()[0].second, note());

    create_vault();
    lock_and_unlock(kVaultPassword);
    const auto has_note = [&] {
        for (const auto& e : journal())
            if (e.detail.find("n'a pas été pris en charge") != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has_note());

    // Second launch, unlocked: straight into the journal.
    core->on_second_instance({bad, good});
    EXPECT_EQ(call("take_pending_paths").value(), ordered_json::array({good}));
    EXPECT_EQ(notifications->shown().size(), 2u);
    std::size_t notes = 0;
    for (const auto& e : journal()) notes += e.detail == note();
    EXPECT_EQ(notes, 2u);
}

}  // namespace
}  // namespace qm::commands
