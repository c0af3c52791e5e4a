/*
 * Tests reveal_path with a FileManager that records calls and answers at once. The path goes to
 * show_items as a one-element list, made absolute and normalised. open_folder is called only when
 * the answer is false, and it gets the folder to show instead. The cases cover a file, a folder, a
 * trailing slash, missing files and folders, dot segments, a relative path and the root.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/reveal.hpp"
#include "support/temp_dir.hpp"

namespace qm::shell {
namespace {
namespace fs = std::filesystem;

// Records both calls; the file manager answers (or not) at once.
class RecordingFileManager final : public FileManager {
public:
    explicit RecordingFileManager(bool answers) : answers_(answers) {}
    // done is called before show_items returns, with the fixed answer given to the constructor.
    void show_items(const std::vector<std::string>& paths, std::function<void(bool)> done) override {
        shown.push_back(paths);
        done(answers_);
    }
    Status open_folder(const std::string& folder) override {
        opened.push_back(folder);
        return {};
    }
    std::vector<std::vector<std::string>> shown;
    std::vector<std::string> opened;

private:
    bool answers_;
};

TEST(Reveal, AsksTheFileManagerWithOneListAndFallsBackToTheFolder) {
    test::TempDir dir;
    fs::create_directories(dir / "Mes documents" / "sous dossier");
    std::ofstream(dir / "Mes documents" / "lettre 1.txt") << "x";
    const std::string docs = (dir / "Mes documents").string();
    struct Case {
        const char* what;
        std::string path;
        std::string item;             // what the file manager is asked to show
        std::string fallback_folder;  // what is opened when it does not answer
    };
    // The item is the path with its trailing slash dropped and ".." collapsed, even when nothing
    // exists there. The fallback is the nearest existing folder above: docs even for
    // parti/loin/x.txt, whose two folders are missing.
    const Case cases[] = {
        {"a file", docs + "/lettre 1.txt", docs + "/lettre 1.txt", docs},
        {"a folder", docs + "/sous dossier", docs + "/sous dossier", docs},
        {"a folder with a trailing slash", docs + "/sous dossier/", docs + "/sous dossier", docs},
        {"a missing file", docs + "/parti.txt", docs + "/parti.txt", docs},
        {"a file in a missing folder", docs + "/parti/loin/x.txt", docs + "/parti/loin/x.txt", docs},
        {"dots in the path", docs + "/sous dossier/../lettre 1.txt", docs + "/lettre 1.txt", docs},
    };
    // Each case runs twice. A manager that answers gets one show_items call and no open_folder
    // call. A silent one gets the same single show plus exactly one open_folder call.
    for (const auto& c : cases) {
        RecordingFileManager answering(true);
        reveal_path(c.path, answering);
        EXPECT_EQ(answering.shown, (std::vector<std::vector<std::string>>{{c.item}})) << c.what;
        EXPECT_TRUE(answering.opened.empty()) << c.what;

        RecordingFileManager silent(false);
        reveal_path(c.path, silent);
        EXPECT_EQ(silent.shown.size(), 1u) << c.what;
        EXPECT_EQ(silent.opened, std::vector<std::string>{c.fallback_folder}) << c.what;
    }
}

TEST(Reveal, RelativePathsCountFromTheCurrentFolder) {
    test::TempDir dir;
    fs::create_directories(dir / "a");
    const fs::path before = fs::current_path();
    // This changes the working folder of the whole process, so it is restored right after the
    // call, before any expectation can fail.
    fs::current_path(dir.path());
    RecordingFileManager silent(false);
    reveal_path("a/b.txt", silent);
    fs::current_path(before);
    // canonical resolves the temporary folder as reveal_path sees it, through any symlink in its
    // path. b.txt itself need not exist.
    EXPECT_EQ(silent.shown, (std::vector<std::vector<std::string>>{{(fs::canonical(dir.path()) / "a/b.txt").string()}}));
    EXPECT_EQ(silent.opened, std::vector<std::string>{(fs::canonical(dir.path()) / "a").string()});
}

// "/" has nothing above it, so the fallback opens "/" itself.
TEST(Reveal, TheRootHasNoFolderAbove) {
    RecordingFileManager silent(false);
    reveal_path("/", silent);
    EXPECT_EQ(silent.opened, std::vector<std::string>{"/"});
}

}  // namespace
}  // namespace qm::shell
