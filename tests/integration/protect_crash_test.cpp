// A protection killed at any instant (qm-invoke stops itself with SIGKILL at
// a named instant) leaves every file either at its source or in an item of
// the index that restores it; the next start removes the temporaries the
// killed process left in the store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "auth/open_store.hpp"
#include "crypto/metadata.hpp"
#include "invoke_process.hpp"
#include "app/runtime.hpp"
#include "items/blob.hpp"
#include "platform/random.hpp"
#include "support/temp_dir.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ok;

// The vault's password, used by SetUp, every unlock and write_qmre; all of them must agree.
constexpr const char* kPassword = "Orange-Vélo-42!";

// Random bytes, NULs included, so that each file's content is distinct and a restore that returns
// the wrong file cannot match.
std::string random_text(std::size_t n) {
    std::string s(n, '\0');
    platform::random_bytes(s.data(), s.size());
    return s;
}

// A missing file reads as an empty string, and no expected content here is empty, so a missing
// file never matches.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, so nested paths such as Docs/b/c/f0.bin can be written.
void write_all(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

// The three kinds of protection under test: one file, a folder tree, and the import of an older
// protected file.
enum class Road { File, Folder, Import };

// One user file: where it lies before the protection, what lies there, and
// what restoring it must give (an older protected file restores to its
// plaintext).
struct UserFile {
    fs::path source;
    // The bytes at the source before the protection; a source that still holds exactly these
    // counts as kept.
    std::string at_source;
    std::string restored_name;  // path below a restore destination
    // What the restore must give: equal to at_source for File and Folder, the plaintext for
    // Import.
    std::string restored;
};

class ProtectCrash : public ::testing::Test {
protected:
    std::map<std::string, std::string> env() const { return test::host_env(dir.path()); }
    fs::path home() const { return dir / "home"; }
    // The store folder where store_has_temporary looks for leftover .tmp files.
    fs::path blobs() const { return dir / "local" / "Quillmere" / "blobs"; }

    // Every test starts from a vault that is set up, with the host ended with status 0, so later
    // processes only unlock it.
    void SetUp() override {
        fs::create_directories(dir / "run");
        test::InvokeProcess p(env());
        json key = ok(p.request("setup_begin", {{"password", kPassword}, {"second", false}}));
        ASSERT_TRUE(ok(p.request("setup_confirm", {{"recovery", key}})).is_null());
        ASSERT_EQ(p.finish(), 0);
    }

    // An older protected file of this vault, beside the user's files.
    std::string write_qmre(const fs::path& at, const std::string& name, const std::string& plain) {
        // Opens the same store in this process with the test KDF, which the host also uses by
        // default, to get the vault key for write_qmre.
        store::Store st(dir / "roaming" / "Quillmere", blobs(), crypto::kTestKdf);
        app::Runtime rt(1);
        auto opened = auth::open_store_with_password(rt, st, SecretString(kPassword));
        EXPECT_TRUE(opened.ok() && opened->has_value());
        crypto::Metadata meta{name, crypto::ItemKind::File, plain.size(), std::nullopt, 1'700'000'000, 1};
        auto r = items::write_protected_temp(at, (*opened)->key, meta, [&](ops::ByteSink& s) -> ops::CryptoStatus {
            (void)s.write({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()});
            return std::monostate{};
        });
        EXPECT_TRUE(r);
        // The encrypted bytes as they now lie at `at` become the source content the test compares
        // against.
        return read_all(at);
    }

    // Writes the user files of one road and sets `protect` to the single path the protect request
    // will name.
    std::vector<UserFile> make_sources(Road road, fs::path& protect) {
        std::vector<UserFile> files;
        switch (road) {
            case Road::File: {
                protect = home() / "note.bin";
                // (3 << 20) + 5 is 3,145,733 bytes, restored directly into the destination under
                // the file's own name.
                files.push_back({protect, random_text((3 << 20) + 5), "note.bin", ""});
                break;
            }
            case Road::Folder: {
                protect = home() / "Docs";
                for (int i = 0; i < 24; ++i) {
                    // Odd i goes under a/ and even i under b/c/, for example i = 3 gives a/f3.bin
                    // of 1000 + 120,000 bytes; restoring the folder item recreates Docs below the
                    // destination.
                    const std::string rel = std::string(i % 2 ? "a/" : "b/c/") + "f" + std::to_string(i) + ".bin";
                    files.push_back({protect / rel, random_text(1000 + 40'000 * i), "Docs/" + rel, ""});
                }
                break;
            }
            case Road::Import: {
                protect = home() / "ancien.txt.qmre";
                fs::create_directories(home());
                const std::string plain = random_text(2 << 20);
                // Returns early: write_qmre has already written the file, and `restored` is the
                // plaintext, which the shared loop below would overwrite with at_source.
                files.push_back({protect, write_qmre(protect, "ancien.txt", plain), "ancien.txt", plain});
                return files;
            }
        }
        for (auto& f : files) {
            write_all(f.source, f.at_source);
            f.restored = f.at_source;
        }
        return files;
    }

    // A protection of `paths` in a process that stops itself at `stop_at`.
    void protect_killed_at(const char* stop_at, const json& paths) {
        auto stop = env();
        stop["QM_TEST_STOP_AT"] = stop_at;
        test::InvokeProcess p(stop);
        // The stop instants lie in protection and wiping, so the unlock still answers.
        ok(p.request("unlock", {{"password", kPassword}}));
        // request throws once the host ends before answering; an answer means the named stop was
        // never reached.
        try {
            json answer = p.request("protect", {{"paths", paths}});
            ADD_FAILURE() << "the process was not stopped: " << answer.dump();
        } catch (const std::runtime_error&) {
        }
        // finish gives -1 because the host ended by a signal rather than a normal exit.
        EXPECT_EQ(p.finish(), -1);
    }

    // Every item of the index restored into a folder of its own.
    std::vector<fs::path> restore_every_item(test::InvokeProcess& p) {
        const json items = ok(p.request("list_items"));
        std::vector<fs::path> restored;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const fs::path dest = dir / ("rendu-" + std::to_string(i));
            fs::create_directories(dest);
            json r = p.request("restore_item", {{"id", items[i]["id"]}, {"dest", dest.string()}});
            // A failing restore is recorded but the loop goes on, so every other item is still
            // restored and checked.
            EXPECT_TRUE(r.value("ok", false)) << "an indexed item does not restore: " << r.dump();
            restored.push_back(dest);
        }
        return restored;
    }

    static bool in_a_restored_item(const std::vector<fs::path>& restored, const UserFile& f) {
        bool found = false;
        // A file counts as kept when any restore folder holds its restored name with exactly the
        // expected bytes.
        for (const auto& dest : restored) found = found || read_all(dest / f.restored_name) == f.restored;
        return found;
    }

    bool store_has_temporary() const {
        std::error_code ec;
        // The error_code form stops quietly when the blobs folder is missing or unreadable,
        // answering false instead of throwing.
        for (fs::directory_iterator it(blobs(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".tmp") return true;
        return false;
    }

    test::TempDir dir;
};

TEST_F(ProtectCrash, EveryFileIsAtItsSourceOrInARestorableItem) {
    struct Case {
        Road road;
        const char* stop_at;
    };
    const Case cases[] = {
        {Road::File, "protect.encrypted"},   {Road::File, "protect.blob-placed"},
        {Road::File, "protect.index-saved"}, {Road::File, "wipe.overwritten"},
        {Road::File, "wipe.zeroed"},
        {Road::Folder, "protect.encrypted"}, {Road::Folder, "protect.blob-placed"},
        {Road::Folder, "protect.index-saved"}, {Road::Folder, "wipe.overwritten"},
        {Road::Folder, "wipe.zeroed"},
        {Road::Import, "protect.encrypted"}, {Road::Import, "protect.blob-placed"},
        {Road::Import, "protect.index-saved"}, {Road::Import, "wipe.overwritten"},
        {Road::Import, "wipe.zeroed"},
    };
    for (const auto& c : cases) {
        const char* road = c.road == Road::File ? "file" : c.road == Road::Folder ? "folder" : "import";
        SCOPED_TRACE(std::string(road) + " killed at " + c.stop_at);
        // The vault persists across cases, so items of earlier cases are restored too; only the
        // home folder is emptied, so each case starts from fresh sources.
        fs::remove_all(home());
        fs::path protect;
        const auto files = make_sources(c.road, protect);

        protect_killed_at(c.stop_at, json::array({protect.string()}));
        // Only a stop right after encrypting is known to leave a temporary in the store; the next
        // unlock must remove it.
        if (std::string(c.stop_at) == "protect.encrypted") {
            EXPECT_TRUE(store_has_temporary());
        }

        test::InvokeProcess p(env());
        ok(p.request("unlock", {{"password", kPassword}}));
        EXPECT_FALSE(store_has_temporary());
        const auto restored = restore_every_item(p);
        for (const auto& f : files) {
            // Content is compared, not just existence, because a stop during the wipe leaves a
            // source that exists but is partly overwritten.
            if (fs::exists(f.source) && read_all(f.source) == f.at_source) continue;
            EXPECT_TRUE(in_a_restored_item(restored, f)) << f.source << " is neither at its source nor in a restorable item";
        }
        EXPECT_EQ(p.finish(), 0);
        // The rendu-i folders are removed so that the next case restores into empty ones under the
        // same names.
        for (const auto& dest : restored) fs::remove_all(dest);
    }
}

// Several files in one request, killed before their one save, between the
// save and the wipes, and during the wipes; then the same paths protected
// again, as a user would once the program is back: nothing is lost.
TEST_F(ProtectCrash, ABatchKilledAtAnyInstantLosesNothingWhenProtectedAgain) {
    for (const char* stop_at : {"protect.blob-placed", "protect.index-saved", "wipe.zeroed"}) {
        SCOPED_TRACE(std::string("killed at ") + stop_at);
        fs::remove_all(home());
        std::vector<UserFile> files;
        json paths = json::array();
        for (int i = 0; i < 3; ++i) {
            const std::string name = "lot" + std::to_string(i) + ".bin";
            // Sizes are (1 << 20) + i, that is 1,048,576 to 1,048,578 bytes.
            files.push_back({home() / name, random_text((1 << 20) + i), name, ""});
            write_all(files.back().source, files.back().at_source);
            files.back().restored = files.back().at_source;
            paths.push_back(files.back().source.string());
        }
        protect_killed_at(stop_at, paths);

        test::InvokeProcess p(env());
        ok(p.request("unlock", {{"password", kPassword}}));
        json again = json::array();
        // Only sources still present are protected again; those already wiped must be in an item
        // saved by the stopped run.
        for (const auto& f : files)
            if (fs::exists(f.source)) again.push_back(f.source.string());
        for (const auto& r : ok(p.request("protect", {{"paths", again}}))) EXPECT_TRUE(r.value("ok", false)) << r.dump();
        const auto restored = restore_every_item(p);
        // No source check here: every file must now be in a restorable item, whether from the
        // stopped run or the second protection.
        for (const auto& f : files) EXPECT_TRUE(in_a_restored_item(restored, f)) << f.source << " is in no restorable item";
        EXPECT_EQ(p.finish(), 0);
        for (const auto& dest : restored) fs::remove_all(dest);
    }
}

}  // namespace
}  // namespace qm
