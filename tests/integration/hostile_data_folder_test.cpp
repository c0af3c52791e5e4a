// Whatever someone with access to the data folder puts in place of one of
// its files — a pipe, a folder, a link to a device, a huge sparse file — the
// headless host answers every request in French, and never waits or aborts.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "auth/migrate.hpp"
#include "invoke_process.hpp"
#include "store/vault_file.hpp"
#include "support/file_text.hpp"
#include "support/legacy_vault.hpp"
#include "support/temp_dir.hpp"
#include "support/watchdog.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::error;
using test::ok;

constexpr const char* kPassword = "Orange-Vélo-42!";
constexpr const char* kWrongPassword = "Pas-le-bon-1!";
// The watchdog limit for each host process, in seconds.
constexpr unsigned kWatchdogSeconds = 30;

void expect_unlocks(test::InvokeProcess& p) {
    // The unlock must answer with unlocked true. A missing field counts as false.
    EXPECT_TRUE(ok(p.request("unlock", {{"password", kPassword}})).value("unlocked", false));
}

// A failed attempt reads the photo policy and the journal keys.
void expect_refused_then_unlocks(test::InvokeProcess& p) {
    EXPECT_EQ(error(p.request("unlock", {{"password", kWrongPassword}})), "Mot de passe incorrect.");
    expect_unlocks(p);
}

// One case: the file that gets replaced, whether the built vault is copied in first, and the
// checks run against the host started on that folder.
struct Row {
    const char* file;
    bool with_vault;  // else an empty data folder
    std::function<void(test::InvokeProcess&)> check;
};

// Each row expects the host to go on as if the file were absent or unusable. That means zeroed
// throttle counters, the default appearance, no intruder photos, a French message that the PIN is
// unavailable, or an uninitialized status for the vault files.
const Row kRows[] = {
    {"throttle.json", true,
     [](test::InvokeProcess& p) {
         const json st = ok(p.request("status"));
         EXPECT_EQ(st.value("failures", -1), 0);
         EXPECT_EQ(st.value("lockedUntil", -1), 0);
         expect_unlocks(p);
     }},
    {"appearance.json", true,
     [](test::InvokeProcess& p) {
         EXPECT_EQ(ok(p.request("get_appearance")),
                   json::parse(R"({"enabled":false,"preset":"calculator","hideTaskbar":false,"neutralContextMenu":false})"));
         expect_unlocks(p);
     }},
    {"photo_policy.json", true,
     expect_refused_then_unlocks},
    {"pending_photos.bin", true,
     [](test::InvokeProcess& p) {
         expect_unlocks(p);
         EXPECT_EQ(ok(p.request("intruder_photos")), json::array());
     }},
    {"journal_pubs.bin", true,
     expect_refused_then_unlocks},
    {"device.qmd", true,
     [](test::InvokeProcess& p) {
         const std::string e = error(p.request("unlock_pin", {{"pin", "482915"}}));
         // Only the start of the message is fixed: rfind from position 0 checks that it is a
         // prefix.
         EXPECT_EQ(e.rfind("Code PIN indisponible sur cette session (« device.qmd » ", 0), 0u) << e;
         expect_unlocks(p);
     }},
    {"frozen_apps.json", true, expect_refused_then_unlocks},
    {"vault.qmv", true,
     [](test::InvokeProcess& p) {
         EXPECT_FALSE(ok(p.request("status")).value("initialized", true));
         EXPECT_EQ(error(p.request("unlock", {{"password", kPassword}})), store::kDamagedVaultText);
     }},
    {"vault.json", false,
     [](test::InvokeProcess& p) {
         const json st = ok(p.request("status"));
         EXPECT_FALSE(st.value("initialized", true));
         EXPECT_FALSE(st.value("legacy", true));
     }},
};

TEST(HostileDataFolder, EveryFileAnswersInFrenchWithoutWaiting) {
    test::TempDir dir;
    const fs::path made = dir / "made";
    {
        // One vault is set up and locked once. Each case copies its data folder into a fresh home.
        test::InvokeProcess p(test::host_env(made));
        const json key = ok(p.request("setup_begin", {{"password", kPassword}}));
        ok(p.request("setup_confirm", {{"recovery", key}}));
        ok(p.request("lock"));
        ASSERT_EQ(p.finish(), 0);
    }
    int n = 0;
    for (const Row& row : kRows) {
        for (test::Hostile kind : test::kHostileKinds) {
            SCOPED_TRACE(std::string(row.file) + " as " + test::hostile_name(kind));
            // A new, numbered home for each row and kind, so no case sees a file planted for
            // another.
            const fs::path home = dir / std::to_string(n++);
            const auto env = test::host_env(home);
            const fs::path data = home / "roaming" / "Quillmere";
            fs::create_directories(data);
            if (row.with_vault) fs::copy(made / "roaming" / "Quillmere", data, fs::copy_options::recursive);
            test::plant_hostile(data / row.file, kind);

            // Started with --test-kdf and the watchdog limit.
            test::InvokeProcess p(env, {"--test-kdf"}, kWatchdogSeconds);
            try {
                // An exception from a check is recorded as a failure, so that the exit code and
                // any trailing output are still checked.
                row.check(p);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();  // the host ended: killed by the watchdog, or aborted
            }
            EXPECT_EQ(p.finish(), 0);
            // Any output after the last answer fails the case.
            for (const json& line : p.trailing) ADD_FAILURE() << "after the last answer: " << line.dump();
        }
    }
}

// An older "vault.json" asking for more passes than an unlock could ever
// finish is refused as a damaged vault: never derived with, never set up
// over, and kept as it is.
TEST(HostileDataFolder, AnOlderVaultWithAnEndlessKeyDerivationIsRefusedAsDamaged) {
    test::TempDir dir;
    const fs::path data = dir / "roaming" / "Quillmere";
    test::LegacyVault old = test::write_legacy_vault(data, dir / "home", kPassword);
    // Sets the second KDF parameter to the largest 32-bit value, 4,294,967,295, and saves it as
    // the older vault.json.
    old.config.kdf = crypto::KdfParams{8, 4'294'967'295u, 1};
    ASSERT_TRUE(vault::save_vault_json(data, old.config).ok());
    // The exact text is kept so that the end of the test can show neither refused request rewrote
    // the file.
    const std::string written = test::file_text(data / "vault.json");

    test::InvokeProcess p(test::host_env(dir.path()), {"--test-kdf"}, kWatchdogSeconds);
    try {
        const json st = ok(p.request("status"));
        EXPECT_FALSE(st.value("legacy", true));
        EXPECT_TRUE(st.value("initialized", false));
        // Unlock and setup are both refused with the same text, built from the data folder's path.
        EXPECT_EQ(error(p.request("unlock", {{"password", kPassword}})), auth::legacy_cost_refused_text(data));
        EXPECT_EQ(error(p.request("setup_begin", {{"password", kPassword}})), auth::legacy_cost_refused_text(data));
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(p.finish(), 0);
    EXPECT_EQ(test::file_text(data / "vault.json"), written);
}

}  // namespace
}  // namespace qm
