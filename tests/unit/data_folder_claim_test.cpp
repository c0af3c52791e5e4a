// The start's claim on its data folder, as the whole core meets it: a
// program still quitting is waited for, and a folder nothing can write
// opens all the same, each write answering its own error.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "common/test_point.hpp"
#include "store/lock_file.hpp"
#include "support/core_fixture.hpp"
#include "support/file_text.hpp"
#include "support/small_fs.hpp"
#include "support/watchdog.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::function<void(std::string_view)> g_at;
void at_point(std::string_view name) {
    if (g_at) g_at(name);
}

struct DataFolderClaim : test::CoreFixture {
    ~DataFolderClaim() override {
        test_point::set_hook(nullptr);
        g_at = nullptr;
    }
    fs::path data() const { return dir / "data"; }
    fs::path lock_file() const { return data() / std::string(store::kLockFileName); }
};

// A quit or an update's restart lets the folder go a moment after the new
// start began: the start waits for it rather than saying « déjà ouvert ».
// The other program here is another opening of the lock file, let go while
// the start waits.
TEST_F(DataFolderClaim, AStartWaitsForAProgramStillQuitting) {
    create_vault();
    core.reset();
    auto quitting = store::claim_lock_byte(data(), store::LockByte::Program, 0ms);
    ASSERT_TRUE(quitting.ok()) << quitting.error().text;
    store::LockClaim held = std::move(quitting).value();
    bool waited = false;
    g_at = [&](std::string_view name) {
        if (name != "lock-file.waiting" || !held.held()) return;
        waited = true;
        held = store::LockClaim{};
    };
    test_point::set_hook(&at_point);
    start(crypto::kTestKdf);
    test_point::set_hook(nullptr);
    EXPECT_TRUE(waited);
    ASSERT_TRUE(core);
    auto r = call("unlock", {{"password", kVaultPassword}});
    EXPECT_TRUE(r.ok()) << r.error();
    // And the started program holds the folder in its turn.
    EXPECT_TRUE(store::claim_lock_byte(data(), store::LockByte::Program, 0ms).error().busy);
}

// A data folder on a file system mounted read-only: the program starts,
// unlocks and lists its items; a write answers its error in French, leaves
// the user's file in place and never hangs. The lock file's place is
// judged as anywhere else.
TEST_F(DataFolderClaim, AReadOnlyFolderOpensAndEachWriteAnswersItsOwnError) {
    create_vault();
    const fs::path home = dir / "home";
    fs::create_directories(home);
    std::ofstream(home / "gardé.txt") << "déjà dans le coffre";
    auto first = call("protect", {{"paths", nlohmann::json::array({(home / "gardé.txt").string()})}});
    ASSERT_TRUE(first.ok() && first.value()[0]["ok"].get<bool>()) << (first.ok() ? first.value().dump() : first.error());
    core.reset();

    enum class Lock { Present, Missing, Link };
    struct Row {
        const char* what;
        Lock lock;
    } rows[] = {
        {"the lock file made earlier", Lock::Present},
        {"no lock file, none can be made", Lock::Missing},
        {"a link in the lock file's place", Lock::Link},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(lock_file());
        if (row.lock == Lock::Present) std::ofstream(lock_file()) << "";
        if (row.lock == Lock::Link) fs::create_symlink(dir / "ailleurs.lock", lock_file());
        test::ReadOnlyBind read_only(data());
        if (!read_only.mounted()) GTEST_SKIP() << "needs root to mount the data folder read-only";

        if (row.lock == Lock::Link) {
            store::Paths paths{data(), dir / "local", dir / "run" / "Quillmere"};
            commands::CoreOptions options{{"quillmere"}, true, nullptr, std::make_shared<app::HostSeams>()};
            auto refused = commands::start_core_with(std::move(options), paths, clock);
            ASSERT_FALSE(refused.ok());
            EXPECT_EQ(refused.error(), "Fichier de verrou refusé : " + lock_file().string() +
                                           " n'est pas un fichier ordinaire de l'utilisateur (lien, dossier ou "
                                           "autre propriétaire).");
            continue;
        }
        start(crypto::kTestKdf);
        ASSERT_TRUE(core);
        test::ends_within(300s, "a read-only data folder", [&] {
            ASSERT_TRUE(core->setup([] { return Status{}; }));
            auto r = call("unlock", {{"password", kVaultPassword}});
            ASSERT_TRUE(r.ok()) << r.error();
            auto items = call("list_items");
            ASSERT_TRUE(items.ok()) << items.error();
            ASSERT_EQ(items.value().size(), 1u);
            EXPECT_EQ(items.value()[0]["name"], "gardé.txt");

            std::ofstream(home / "neuf.txt") << "reste en clair";
            auto written = call("protect", {{"paths", nlohmann::json::array({(home / "neuf.txt").string()})}});
            ASSERT_TRUE(written.ok()) << written.error();
            EXPECT_FALSE(written.value()[0]["ok"].get<bool>());
            EXPECT_NE(written.value()[0]["message"].get<std::string>().find("lecture seule"), std::string::npos)
                << written.value().dump();
            EXPECT_EQ(test::file_text(home / "neuf.txt"), "reste en clair");
            core.reset();
        });
    }
}

}  // namespace
}  // namespace qm
