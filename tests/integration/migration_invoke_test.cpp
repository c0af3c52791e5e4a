// An older single-file vault through the headless host: moved into the
// vault file at its first unlock, its items imported afterwards, and a move
// killed at any instant (qm-invoke stops itself at a named instant) loses
// nothing.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "invoke_process.hpp"
#include "support/legacy_vault.hpp"
#include "support/temp_dir.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::error;
using test::ok;

constexpr const char* kPassword = "Ancien-Mot-de-passe-1";

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

test::LegacyVault older_vault(const fs::path& dir) {
    test::LegacyVaultOptions options;
    options.now = std::time(nullptr);
    return test::write_legacy_vault(dir / "roaming" / "Quillmere", dir / "home", kPassword, options);
}

// Every item of the older vault comes back with its content.
void expect_everything_restores(test::InvokeProcess& p, const test::LegacyVault& old, const fs::path& dest) {
    const json imported = ok(p.request("migrate_items"));
    for (const auto& r : imported) EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
    const json items = ok(p.request("list_items"));
    ASSERT_EQ(items.size(), 3u) << items.dump();
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_TRUE(items[i]["stored"].get<bool>()) << items[i].dump();
        fs::create_directories(dest);
        ok(p.request("restore_item", {{"id", items[i]["id"]}, {"dest", dest.string()}}));
    }
    EXPECT_EQ(read_all(dest / "notes.txt"), old.contents[0]);
    EXPECT_EQ(read_all(dest / "Photos" / "sous" / "b.txt"), "texte B, un peu plus long");
    EXPECT_EQ(read_all(dest / "budget 2023.ods"), old.contents[2]);
}

TEST(OlderVaultThroughHost, FirstUnlockMovesItThenTheItemsComeIn) {
    test::TempDir dir;
    const auto old = older_vault(dir.path());
    test::InvokeProcess p(test::host_env(dir.path()));
    json st = ok(p.request("status"));
    EXPECT_EQ(st["legacy"], true);
    EXPECT_EQ(error(p.request("list_items")), "Coffre verrouillé : déverrouillez Quillmere d'abord.");

    st = ok(p.request("unlock", {{"password", kPassword}}));
    EXPECT_EQ(st["unlocked"], true);
    EXPECT_EQ(st["legacy"], false);
    EXPECT_EQ(st["migrationNotice"], true);
    for (const char* gone : {"vault.json", "index.qmi", "journal.qml"})
        EXPECT_FALSE(fs::exists(dir / "roaming" / "Quillmere" / gone)) << gone;
    const json key = ok(p.request("migration_key"));
    ASSERT_TRUE(key.is_string()) << key.dump();
    EXPECT_NE(key.get<std::string>(), old.recovery_text);
    EXPECT_EQ(ok(p.request("recovery_dismiss")), nullptr);
    EXPECT_EQ(ok(p.request("migration_key")), nullptr);
    const json items = ok(p.request("list_items"));
    ASSERT_EQ(items.size(), 3u);
    for (const auto& item : items) EXPECT_EQ(item["pendingImport"], true);
    expect_everything_restores(p, old, dir / "rendu");
    EXPECT_EQ(p.finish(), 0);
}

TEST(OlderVaultThroughHost, AMoveKilledAtAnyInstantLosesNothing) {
    for (const char* stop_at : {"migrate.built", "migrate.placed", "migrate.wiped"}) {
        SCOPED_TRACE(stop_at);
        test::TempDir dir;
        const auto old = older_vault(dir.path());
        {
            auto env = test::host_env(dir.path());
            env["QM_TEST_STOP_AT"] = stop_at;
            test::InvokeProcess p(env);
            try {
                json answer = p.request("unlock", {{"password", kPassword}});
                ADD_FAILURE() << "the process was not stopped: " << answer.dump();
            } catch (const std::runtime_error&) {
            }
            EXPECT_EQ(p.finish(), -1);
        }
        // Whichever vault the next start finds (the older one, or the new one
        // in place), the password opens it, every item is there, and the
        // recovery key of the vault file waits to be shown.
        test::InvokeProcess p(test::host_env(dir.path()));
        json st = ok(p.request("unlock", {{"password", kPassword}}));
        EXPECT_EQ(st["unlocked"], true);
        EXPECT_EQ(st["legacy"], false);
        EXPECT_EQ(st["migrationNotice"], true);
        const json key = ok(p.request("migration_key"));
        ASSERT_TRUE(key.is_string()) << key.dump();
        EXPECT_NE(key.get<std::string>(), old.recovery_text);
        // Nothing is left behind: no staging, and no older record that the
        // older recovery key would still open; the unlock writes only its
        // attempt record, the disguise it opened, the journal's public key
        // and the photo policy, beside the lock file of the running program.
        const std::set<std::string> expected = {"vault.qmv", "throttle.json", "appearance.json", "journal_pubs.bin",
                                                "photo_policy.json", "quillmere.lock"};
        for (const auto& e : fs::directory_iterator(dir / "roaming" / "Quillmere"))
            EXPECT_TRUE(expected.contains(e.path().filename().string())) << e.path();
        expect_everything_restores(p, old, dir / "rendu");
        EXPECT_EQ(p.finish(), 0);

        // The same key after one more start, and it opens the vault.
        test::InvokeProcess again(test::host_env(dir.path()));
        st = ok(again.request("recover", {{"recovery", key}, {"newPassword", "Nouveau-Depart-2026!"}}));
        EXPECT_EQ(st["unlocked"], true);
        EXPECT_EQ(st["migrationNotice"], true);
        EXPECT_EQ(ok(again.request("migration_key")), key);
        EXPECT_EQ(again.finish(), 0);
    }
}

}  // namespace
}  // namespace qm
