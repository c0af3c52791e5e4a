// The journal view: seven days kept, newest first, and clearing behind the
// master password (which counts as an attempt like any other).
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/save_config.hpp"
#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "store/vault_file.hpp"
#include "support/core_fixture.hpp"
#include "vault/keys.hpp"

namespace qm::test {
namespace {

using json = nlohmann::ordered_json;
using store::Entry;

// The exact answer every journal command gives while the vault is locked.
constexpr const char* kLockedText = "Coffre verrouillé : déverrouillez Quillmere d'abord.";

class JournalViewTest : public CoreFixture {
protected:
    // replace_journal writes through the open half and key, so this helper only works while the
    // vault is unlocked.
    void set_journal(const std::vector<Entry>& entries) {
        auto open = app::require_unlocked(core->state());
        ASSERT_TRUE(open.ok());
        ASSERT_TRUE(store::replace_journal(core->state().store, open->half, open->key, entries).ok());
    }
    json listed() {
        auto r = call("journal_list");
        EXPECT_TRUE(r.ok()) << r.error();
        // On failure the expectation has already been recorded, and a null value is returned so
        // the test goes on.
        return r.ok() ? r.value() : json();
    }
};

// 604'800 seconds is seven days. An entry exactly seven days old is kept, one a second older is
// dropped, and a future entry is kept and listed first.
TEST_F(JournalViewTest, SevenDaysNewestFirstAndTheRestLeavesTheStore) {
    create_vault();
    const std::int64_t now = clock.now_unix();
    const std::vector<Entry> stored = {
        {now - 604'801, "unlock", "une seconde de trop", "mot de passe"},
        {now - 604'800, "lock", "tout juste gardé", "manuel"},
        {now, "protect", "récent", ""},
        {now + 3'600, "security", "dans le futur", ""},
    };
    set_journal(stored);
    const auto entry = [](const Entry& e) {
        return "{\"ts\":" + std::to_string(e.ts) + ",\"kind\":\"" + e.kind + "\",\"detail\":\"" + e.detail +
               "\",\"method\":\"" + e.method + "\"}";
    };
    auto page = call("journal_list");
    ASSERT_TRUE(page.ok()) << page.error();
    // ordered_json keeps the keys in the order ts, kind, detail, method, so the whole page can be
    // compared as text.
    EXPECT_EQ(page.value().dump(), "{\"entries\":[" + entry(stored[3]) + "," + entry(stored[2]) + "," +
                                       entry(stored[1]) + "],\"unreadable\":0}");
    // Listing also removed the too-old entry from the store, not just from the page.
    EXPECT_EQ(journal(), std::vector<Entry>(stored.begin() + 1, stored.end()));

    set_journal({});
    EXPECT_EQ(listed(), json({{"entries", json::array()}, {"unreadable", 0}}));
}

// With the clock at -5, the cutoff counts from 0, giving 0 - 604'800 = -604'800. So -604'801 is
// dropped and -604'800 is kept. If it counted from -5, the cutoff would be -604'805 and all three
// entries would be kept.
TEST_F(JournalViewTest, ClockBefore1970CountsFrom1970) {
    create_vault();
    set_journal({{-604'801, "lock", "trop vieux", ""}, {-604'800, "lock", "gardé", ""}, {0, "lock", "zéro", ""}});
    clock.set_unix(-5);
    const json page = listed();
    ASSERT_EQ(page["entries"].size(), 2u);
    // Newest first, so "zéro" is entry 0 and "gardé" is entry 1.
    EXPECT_EQ(page["entries"][1]["detail"], "gardé");
}

TEST_F(JournalViewTest, ClearingNeedsTheMasterPassword) {
    create_vault();
    const std::size_t before = journal().size();
    // A wrong password counts as a failed attempt and is journaled with a method that names the
    // journal clearing.
    EXPECT_EQ(error_of("journal_clear", {{"password", kWrongPassword}}), "Mot de passe incorrect.");
    EXPECT_EQ(failures(), 1u);
    const auto j = journal();
    ASSERT_EQ(j.size(), before + 1);
    EXPECT_EQ(j.back().detail, "Échec de déverrouillage (mot de passe (effacement du journal)), tentative n° 1");
    EXPECT_EQ(j.back().method, "mot de passe (effacement du journal)");

    // The right password resets the failure count. The journal is then emptied, except for one
    // security entry stamped with the current time.
    EXPECT_TRUE(call("journal_clear", {{"password", kVaultPassword}}).value().is_null());
    EXPECT_EQ(failures(), 0u);
    const json entries = listed()["entries"];
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], json({{"ts", clock.now_unix()}, {"kind", "security"}, {"detail", "Journal effacé"},
                                {"method", "mot de passe"}}));

    ASSERT_TRUE(call("lock").ok());
    EXPECT_EQ(error_of("journal_list"), kLockedText);
    EXPECT_EQ(error_of("journal_clear", {{"password", kVaultPassword}}), kLockedText);
}

// Wrong passwords in a re-check and at the lock screen count together.
TEST_F(JournalViewTest, RecheckFailuresReachTheLockout) {
    // Four wrong re-checks plus one wrong unlock make five failures, which starts a 30-second
    // lockout. Even the right password is then refused.
    create_vault();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(error_of("journal_clear", {{"password", kWrongPassword}}), "Mot de passe incorrect.");
    ASSERT_TRUE(call("lock").ok());
    EXPECT_EQ(error_of("unlock", {{"password", kWrongPassword}}), "Mot de passe incorrect.");
    EXPECT_EQ(error_of("unlock", {{"password", kVaultPassword}}), "Trop de tentatives. Réessayez dans 30 s.");
    EXPECT_EQ(failures(), 5u);
}

// With the presence layer the password envelope holds the layer secret,
// not the master key: the re-check must compare with that.
TEST_F(JournalViewTest, PasswordVerifiesWithThePresenceLayer) {
    create_vault();
    {
        auto s = core->state().session.lock();
        vault::VaultConfig& c = *s->config;
        const Key32 layer = crypto::random_key();
        // The layer secret is sealed under the session key. set_master_password then wraps it in
        // the password envelope, and save_config writes the result to disk.
        c.presence_layer = vault::PresenceLayer{
            crypto::base64_encode(crypto::seal(*s->session_key, layer.span(), vault::kLabelPresenceLayerS)), "x", "x"};
        ASSERT_TRUE(vault::set_master_password(c, *s->session_key, kVaultPassword).ok());
        ASSERT_TRUE(app::save_config(core->state(), s->store_half, c, s->session_key, false).ok());
    }
    EXPECT_EQ(error_of("journal_clear", {{"password", kWrongPassword}}), "Mot de passe incorrect.");
    EXPECT_TRUE(call("journal_clear", {{"password", kVaultPassword}}).ok());
}

}  // namespace
}  // namespace qm::test
