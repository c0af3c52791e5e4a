/*
 * Checks the presence layer, where the password opens a layer secret and only that secret, with
 * its account-bound part, releases the master key; the older two-field scheme is checked too. It
 * also checks how raw prompt outcomes and availability codes map to answers, and how the focus
 * wait polls. The PresenceStep fixture runs command bodies directly on an App whose consent seam
 * and window are scripted. It follows the switch, the step after the password, the failure count,
 * the prompt shared by concurrent requests, and the status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "auth/lock.hpp"
#include "auth/status.hpp"
#include "commands/args.hpp"
#include "commands/cmd_auth.hpp"
#include "commands/cmd_presence.hpp"
#include "commands/cmd_totp.hpp"
#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "presence/prompt.hpp"
#include "presence/step.hpp"
#include "store/user_bound.hpp"
#include "support/fake_user_key_store.hpp"
#include "support/open_vault.hpp"
#include "support/scripted_presence.hpp"
#include "support/temp_dir.hpp"
#include "support/unlocked_app.hpp"
#include "totp/codes.hpp"
#include "vault/keys.hpp"
#include "vault/presence_layer.hpp"
#include "vault/throttle.hpp"

namespace qm::presence {
namespace {

using nlohmann::json;
using Kind = crypto::CryptoError::Kind;
using platform::PresenceResult;

constexpr const char* kPassword = "Orange-Vélo-42!";
constexpr const char* kWrongPassword = "Pas-le-bon-1!";

// Byte i is from + i, cast to uint8_t so it wraps modulo 256; counting_key(32) holds 32 to 63.
// Fixed inputs keep the expected digests reproducible.
Key32 counting_key(std::uint8_t from) {
    Key32 k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(from + i);
    return k;
}

// The second digest uses only the first 5 bytes of the same secret. A different value shows that
// the secret's length and every byte enter the key.
TEST(PresenceLayerKey, IsSha256OfTagKnowledgeKeyAndEveryByteOfTheSecret) {
    const Key32 knowledge = counting_key(0);
    const Key32 secret = counting_key(32);
    EXPECT_EQ(crypto::hex_lower(vault::presence_layer_key(knowledge, secret.span()).span()),
              "38d8877586e18fef98342dea4f7cfd748e8b35cbc27ce27345adbb82ce8820b4");
    EXPECT_EQ(crypto::hex_lower(vault::presence_layer_key(knowledge, secret.span().first(5)).span()),
              "c9a5fb45c06803499e7b39a0cdc933e189984fe36b972569ec341f4698b1f487");
}

class PresenceLayer : public ::testing::Test {
protected:
    test::ScopedUserKeyStore protection;
    test::TestVault v = test::make_test_vault(kPassword);
    vault::VaultConfig& config = v.config;

    // The knowledge key of the record under the master key. The tests treat it as the layer secret
    // that the password opens once the layer is on.
    Key32 layer_secret() { return *vault::knowledge_key(config, v.master); }
};

// After wrapping, the password opens S, which differs from M, and S releases M. A key from
// counting_key(9) is refused with Auth. password_matches_config still accepts the right password
// and refuses the wrong one.
TEST_F(PresenceLayer, PasswordOpensTheLayerSecretAndOnlyItReleasesTheMasterKey) {
    ASSERT_TRUE(vault::wrap_presence_layer(config, v.master, kPassword).ok());
    EXPECT_TRUE(config.presence_enabled);
    ASSERT_TRUE(config.presence_layer);
    const Key32 s = layer_secret();
    EXPECT_FALSE(s == v.master);
    EXPECT_TRUE(*vault::unwrap_with_password(config, kPassword) == s) << "the password now opens S, not M";
    auto master = vault::unwrap_master_with_presence(config, s);
    ASSERT_TRUE(master.ok());
    EXPECT_TRUE(*master == v.master);
    EXPECT_EQ(vault::unwrap_master_with_presence(config, counting_key(9)).error().kind(), Kind::Auth);
    EXPECT_TRUE(vault::password_matches_config(config, v.master, kPassword).ok());
    EXPECT_EQ(vault::password_matches_config(config, v.master, kWrongPassword).error().kind(), Kind::Auth);
}

// Neither a wrong password nor a failing protection store changes the record: it compares equal to
// the copy taken first.
TEST_F(PresenceLayer, RefusedPasswordOrProtectionLeavesTheRecordAsItWas) {
    const vault::VaultConfig before = config;
    EXPECT_EQ(vault::wrap_presence_layer(config, v.master, kWrongPassword).error().kind(), Kind::Auth);
    EXPECT_EQ(config, before);
    protection.fake().set_failing(true);
    auto failed = vault::wrap_presence_layer(config, v.master, kPassword);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().text().find("Protection liée à votre compte impossible"), std::string::npos) << failed.error().text();
    EXPECT_EQ(config, before);
}

// Each switch-on gives a new s_by_master. Pairing the current layer with the earlier account-bound
// secret is refused with Auth.
TEST_F(PresenceLayer, SwitchingOnAgainMakesTheEarlierDeviceSecretUseless) {
    ASSERT_TRUE(vault::wrap_presence_layer(config, v.master, kPassword).ok());
    const vault::PresenceLayer first = *config.presence_layer;
    ASSERT_TRUE(vault::wrap_presence_layer(config, v.master, kPassword).ok());
    EXPECT_NE(config.presence_layer->s_by_master, first.s_by_master);
    const Key32 s = layer_secret();
    EXPECT_TRUE(vault::unwrap_master_with_presence(config, s).ok());
    vault::VaultConfig mixed = config;
    mixed.presence_layer->presence_secret_user_bound = first.presence_secret_user_bound;
    EXPECT_EQ(vault::unwrap_master_with_presence(mixed, s).error().kind(), Kind::Auth);
}

TEST_F(PresenceLayer, AnotherAccountCannotReleaseTheKey) {
    ASSERT_TRUE(vault::wrap_presence_layer(config, v.master, kPassword).ok());
    protection.fake().set_user("other");
    EXPECT_EQ(vault::unwrap_master_with_presence(config, layer_secret()).error().kind(), Kind::Auth);
}

// Forget calls forget_device_key_folder from its destructor, so this runs even when an ASSERT
// returns early. Traced: the PIN is made at 1,800,000,000 with a 72-hour window. One hour later,
// switching on renews it to 1,800,003,600 + 259,200 = 1,800,262,800, and the PIN's wrapped value
// changes too.
TEST_F(PresenceLayer, SwitchingOnRenewsThePinWindow) {
    test::TempDir dir;
    store::set_device_key_folder(dir.path());
    struct Forget {
        ~Forget() { store::forget_device_key_folder(); }
    } forget;
    platform::ManualClock clock(1'800'000'000);
    auto pin = vault::make_pin_data(crypto::kTestKdf, v.master, v.master, "482913", 72, clock);
    ASSERT_TRUE(pin.ok()) << pin.error().text();
    config.pin = *pin;
    auto slot = vault::update_pin_slot(config, v.master);
    ASSERT_TRUE(slot.ok()) << slot.error().text();
    clock.advance(3600);
    ASSERT_TRUE(vault::wrap_presence_layer(config, v.master, kPassword, clock).ok());
    EXPECT_EQ(config.pin->expires_at, 1'800'003'600 + 72 * 3600);
    EXPECT_NE(config.pin->wrapped, pin->wrapped);
}

// The older scheme keeps an account-bound KEK and the master sealed under it with
// kLabelMasterPresenceOld. Only a 32-byte KEK whose sealed master equals the given key succeeds. A
// 31- or 33-byte KEK, a master with one bit flipped, or a missing KEK field are refused with Auth.
// With presence off, the answer is the not-enabled text.
TEST_F(PresenceLayer, OlderSchemeReleasesOnlyTheSameMasterKey) {
    struct Case {
        const char* name;
        std::size_t kek_bytes;
        bool other_master;
        bool drop_kek;
        bool ok;
    } cases[] = {
        {"32-byte key, same key", 32, false, false, true},
        {"31-byte key", 31, false, false, false},
        {"33-byte key", 33, false, false, false},
        {"released key differs", 32, true, false, false},
        {"no key field", 32, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> kek(c.kek_bytes, 0x5A);
        Key32 kek32;
        // At most 32 bytes are copied, so the 33-byte case seals with the same key as the 32-byte
        // one and differs only in the length of the bound KEK.
        std::copy_n(kek.begin(), std::min<std::size_t>(kek.size(), 32), kek32.data());
        Key32 sealed_master = v.master;
        if (c.other_master) sealed_master[31] ^= 1;
        vault::VaultConfig old = config;
        old.presence_enabled = true;
        old.presence_layer.reset();
        old.presence_kek_user_bound = *store::bind_to_user(kek);
        old.presence_wrapped = crypto::base64_encode(crypto::seal(kek32, sealed_master.span(), vault::kLabelMasterPresenceOld));
        if (c.drop_kek) old.presence_kek_user_bound.reset();
        auto m = vault::unwrap_master_with_presence(old, v.master);
        EXPECT_EQ(m.ok(), c.ok);
        if (m.ok())
            EXPECT_TRUE(*m == v.master);
        else
            EXPECT_EQ(m.error().kind(), Kind::Auth);
    }
    config.presence_enabled = false;
    EXPECT_EQ(vault::unwrap_master_with_presence(config, v.master).error().text(), vault::kNotEnabledText);
}

// Raw 0 is Given, 5 is Refused and 6 is Declined. Each other raw value from 0 to 7 becomes an
// error text that carries the code.
TEST(PresencePrompt, RawOutcomesMapToConsentOrText) {
    struct Case {
        int raw;
        std::optional<Consent> consent;  // nullopt: an error text
    } cases[] = {{0, Consent::Given},    {1, std::nullopt}, {2, std::nullopt},      {3, std::nullopt},
                 {4, std::nullopt},      {5, Consent::Refused}, {6, Consent::Declined}, {7, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const Verification v = map_verification(c.raw);
        ASSERT_EQ(v.ok(), c.consent.has_value());
        if (v.ok())
            EXPECT_EQ(*v, *c.consent);
        else
            EXPECT_EQ(v.error(), "Vérification du compte impossible (code " + std::to_string(c.raw) + ").");
    }
}

TEST(PresencePrompt, AvailabilityCodes) {
    const std::pair<int, const char*> cases[] = {
        {0, "available"}, {2, "not_configured"}, {1, "unavailable"}, {3, "unavailable"}, {4, "unavailable"}};
    for (auto [raw, name] : cases) EXPECT_STREQ(availability_name(map_availability(raw)), name) << raw;
}

// Every case ends with one 250 ms pause. Focus is polled every 40 ms for at most 2 s: never
// focused gives 2000 / 40 = 50 polls, and focused at once gives none.
TEST(PresencePrompt, FocusWaitPollsUntilFocusedOrTwoSecondsThenPauses) {
    struct Case {
        const char* name;
        int focused_after_polls;  // -1: never
        int expected_polls;
    } cases[] = {{"focused at once", 0, 0}, {"after three polls", 3, 3}, {"never", -1, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has the focus from its `after`-th question on (never when negative).
        struct FocusWindow final : app::WindowSeam {
            int asked = 0, after = 0;
            void show_main_window() override {}
            void set_title(const std::string&) override {}
            void set_tray_tooltip(const std::string&) override {}
            void set_skip_taskbar(bool) override {}
            // Counts each question and answers true from question number after on, counting from
            // 0. So after = 3 gives three false answers and three 40 ms sleeps.
            bool main_window_has_focus() override { return after >= 0 && asked++ >= after; }
        } window;
        window.after = c.focused_after_polls;
        // The clock moves only by the recorded sleeps, so the 2 s limit is reached without real
        // waiting.
        auto t = std::chrono::steady_clock::time_point{};
        std::vector<std::chrono::milliseconds> sleeps;
        wait_for_focus(
            window, [&] { return t; },
            [&](std::chrono::milliseconds d) {
                sleeps.push_back(d);
                t += d;
            });
        ASSERT_EQ(sleeps.size(), static_cast<std::size_t>(c.expected_polls) + 1);
        for (int i = 0; i < c.expected_polls; ++i) EXPECT_EQ(sleeps[static_cast<std::size_t>(i)].count(), 40);
        EXPECT_EQ(sleeps.back().count(), 250);
    }
}

// An open vault whose application has the scripted prompt and window.
class PresenceStep : public test::OpenVault, public ::testing::Test {
protected:
    test::ScopedUserKeyStore protection;
    // Handed to the application as its consent seam. The tests script availability and outcomes
    // through it, and read back captions, parents and prompt counts.
    std::shared_ptr<test::ScriptedPresence> presence = std::make_shared<test::ScriptedPresence>();
    std::shared_ptr<test::FakeWindow> window = std::make_shared<test::FakeWindow>();
    app::Runtime runtime{3};
    // Built from members declared above it: presence, window and runtime already exist when
    // seams() and the App constructor run.
    app::App app{*state, runtime, std::make_shared<test::RecordingSink>(), seams(), clock,
                 store::Paths{state->data_dir, state->store.blobs_dir.parent_path(), {}}};

    PresenceStep() { window->handle = 0x2a; }
    // Shutdown runs in the destructor body, while app and the other members still exist.
    ~PresenceStep() override { runtime.shutdown(); }

    app::HostSeams seams() {
        auto s = std::make_shared<app::HostSeams>();
        s->consent = presence;
        s->window = window;
        return app::complete_seams(s);
    }
    // Runs a command body directly on the app, with Args named test, without going through the
    // dispatcher.
    app::CommandResult call(app::CommandResult (*body)(app::App&, commands::Args&), json args = json::object()) {
        commands::Args a("test", std::move(args));
        return body(app, a);
    }
    app::CommandResult set(bool on, const char* password = kPassword) {
        return call(commands::cmd_hello_set, {{"enabled", on}, {"password", password}});
    }
    app::CommandResult unlock_presence() { return call(commands::cmd_unlock_hello); }
    // Locks, then unlocks with the password and asserts which step follows: hello while presence
    // is on, knowledge after it is switched off.
    void lock_and_enter_password(const char* expected_step = "hello") {
        auth::lock_session(app, "manuel");
        auto r = call(commands::cmd_unlock, {{"password", kPassword}});
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_EQ(r.value()["step"], expected_step);
    }
    std::string step() { return auth::status(app).step; }
    std::uint32_t failures() { return vault::load_throttle(state->data_dir).failures; }
};

// Each case leaves presence off. Only the four cases with availability 0 show the consent prompt,
// each with the enable caption. Not configured, no device and a failed check are refused before
// any prompt. None of the cases counts a failure.
TEST_F(PresenceStep, SwitchingOnNeedsTheDeviceAndConsentFirst) {
    struct Case {
        const char* name;
        Result<int, std::string> availability;
        std::optional<Result<int, std::string>> prompt;
        std::string answer;
    } cases[] = {
        {"not configured", 2, std::nullopt, kNotConfiguredText},
        {"no device", 1, std::nullopt, kUnavailableText},
        {"check failed", Err<std::string>{"panne"}, std::nullopt, kUnavailableText},
        {"cancelled", 0, 6, "Vérification du compte annulée."},
        {"account password refused every time", 0, 5,
         "Mot de passe du compte refusé 3 fois : la vérification du compte n'a pas abouti."},
        {"device busy", 0, 4, "Vérification du compte impossible (code 4)."},
        {"platform failure", 0, Err<std::string>{"Vérification du compte impossible : service absent"},
         "Vérification du compte impossible : service absent"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        presence->set_availability(c.availability);
        if (c.prompt) presence->push(*c.prompt);
        EXPECT_EQ(set(true).error(), c.answer);
        EXPECT_FALSE(state->session.lock()->config->presence_enabled);
    }
    EXPECT_EQ(failures(), 0u);
    EXPECT_EQ(presence->captions(), std::vector<std::string>(4, kEnableCaption));
}

// The wrong password counts as failed attempt 1 in the journal. With a lock-out set 60 s ahead,
// the consent prompt is shown first, making two prompts in all, and only then comes the lock-out
// refusal.
TEST_F(PresenceStep, WrongPasswordIsCountedAndChangesNothing) {
    EXPECT_EQ(set(true, kWrongPassword).error(), "Mot de passe incorrect.");
    EXPECT_EQ(failures(), 1u);
    EXPECT_TRUE(journal_has("Échec de déverrouillage (mot de passe (vérification du compte)), tentative n° 1"));
    EXPECT_FALSE(state->session.lock()->config->presence_enabled);
    // During a lock-out the consent comes first, then the refusal.
    (void)state->throttle.update([&](vault::Throttle& t) { t.locked_until = clock.now_unix() + 60; });
    EXPECT_EQ(set(true).error(), "Trop de tentatives. Réessayez dans 60 s.");
    EXPECT_EQ(presence->shown(), 2u);
}

// After the password, the step waits for the prompt. A cancel keeps it waiting without counting.
// An exhausted account password gets its own text and is not counted. A device-busy result counts
// one failure. The next prompt, with no outcome scripted, unlocks, resets the count to 0 and
// journals two steps.
TEST_F(PresenceStep, PasswordThenPromptUnlocks) {
    ASSERT_TRUE(set(true).ok());
    EXPECT_TRUE(journal_has("Vérification du compte activée"));
    lock_and_enter_password();
    EXPECT_TRUE(auth::status(app).presence_pending);

    // Declined: nothing counted, the step waits.
    presence->push(static_cast<int>(PresenceResult::Canceled));
    auto declined = unlock_presence();
    ASSERT_TRUE(declined.ok());
    EXPECT_EQ(declined.value()["step"], "hello");
    EXPECT_EQ(failures(), 0u);
    // Every account password refused: said so, not counted, the step waits.
    presence->push(static_cast<int>(PresenceResult::RetriesExhausted));
    EXPECT_EQ(unlock_presence().error(), "Mot de passe du compte refusé 3 fois : la vérification du compte n'a pas abouti.");
    EXPECT_EQ(failures(), 0u);
    EXPECT_EQ(step(), "hello");
    // A prompt error is a failed attempt.
    presence->push(static_cast<int>(PresenceResult::DeviceBusy));
    EXPECT_FALSE(unlock_presence().ok());
    EXPECT_EQ(failures(), 1u);

    auto done = unlock_presence();
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(done.value()["unlocked"], true);
    EXPECT_EQ(failures(), 0u);
    EXPECT_TRUE(journal_has("Coffre déverrouillé (mot de passe, 2 étape(s))"));
    EXPECT_EQ(presence->captions().back(), kUnlockCaption);
    EXPECT_EQ(presence->parents().back(), platform::WindowHandle{0x2a}) << "shown over the main window";
    auto s = state->session.lock();
    EXPECT_TRUE(*s->session_key == vault.master) << "the session holds the master key, not the layer secret";
}

TEST_F(PresenceStep, PromptThenTotpCountsThreeSteps) {
    ASSERT_TRUE(set(true).ok());
    auto setup = call(commands::cmd_totp_setup).value();
    const SecretBytes secret = *totp::decode_base32(setup["secret"].get<std::string>());
    const auto code = [&] {
        // Gives the code for the current 30 s step of the manual clock, so setup and unlock agree
        // while the clock stands still.
        return totp::code_at_step(secret, static_cast<std::uint64_t>(clock.now_unix()) / 30);
    };
    ASSERT_TRUE(call(commands::cmd_totp_enable, {{"code", code()}}).ok());
    lock_and_enter_password();
    // TOTP is refused while the presence step is pending, so the prompt must come before the code.
    EXPECT_EQ(call(commands::cmd_unlock_totp, {{"code", code()}}).error(),
              "Validez d'abord la vérification du compte.");
    // A failure before: the step's success clears it although TOTP still follows.
    (void)state->throttle.update([](vault::Throttle& t) { t.failures = 2; });
    auto after_prompt = unlock_presence();
    ASSERT_TRUE(after_prompt.ok());
    EXPECT_EQ(after_prompt.value()["step"], "totp");
    EXPECT_EQ(after_prompt.value()["unlocked"], false);
    EXPECT_EQ(failures(), 0u);
    auto done = call(commands::cmd_unlock_totp, {{"code", code()}});
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(done.value()["unlocked"], true);
    EXPECT_TRUE(journal_has("Coffre déverrouillé (mot de passe, 3 étape(s))"));
}

// The command is refused when presence is off, before a password or PIN has started the step,
// while the window is hidden or minimized, and when locked with no vault. None of these refusals
// shows a prompt or counts.
TEST_F(PresenceStep, RefusedWhileTheStepIsNotDueOrTheWindowIsAway) {
    EXPECT_EQ(unlock_presence().error(), vault::kNotEnabledText);
    ASSERT_TRUE(set(true).ok());
    EXPECT_EQ(unlock_presence().error(), "Saisissez d'abord votre mot de passe ou votre code PIN.");
    lock_and_enter_password();
    for (auto [visible, minimized] : {std::pair{false, false}, std::pair{true, true}}) {
        window->state = {visible, minimized};
        EXPECT_EQ(unlock_presence().error(), "Quillmere est masqué : la vérification du compte sera proposée à son retour.");
    }
    window->state = {};
    auth::lock_session(app, "manuel");
    EXPECT_EQ(unlock_presence().error(), "Aucun coffre.");
    EXPECT_EQ(presence->shown(), 1u) << "only the consent of switching on";
    EXPECT_EQ(failures(), 0u);
}

// A failing protection store makes the release fail: it counts as one failure and the step keeps
// waiting. The next try succeeds once the store works again.
TEST_F(PresenceStep, KeyThatCannotBeReleasedIsAFailedAttempt) {
    ASSERT_TRUE(set(true).ok());
    lock_and_enter_password();
    protection.fake().set_failing(true);
    EXPECT_EQ(unlock_presence().error(), kReleaseFailedText);
    EXPECT_EQ(failures(), 1u);
    EXPECT_EQ(step(), "hello");
    protection.fake().set_failing(false);
    EXPECT_TRUE(unlock_presence().ok());
}

TEST_F(PresenceStep, ConcurrentRequestsShareOnePromptAndOneCompletion) {
    ASSERT_TRUE(set(true).ok());
    lock_and_enter_password();
    const std::size_t before = presence->shown();
    // hold keeps the shown prompt open until release, so the second request arrives while it is in
    // flight.
    presence->hold();
    auto first = std::async(std::launch::async, [&] { return unlock_presence(); });
    presence->wait_shown(before + 1);
    auto second = std::async(std::launch::async, [&] { return unlock_presence(); });
    while (presence_prompt_holders() < 2) std::this_thread::yield();
    presence->release();
    auto a = first.get(), b = second.get();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.value()["unlocked"], true);
    EXPECT_EQ(b.value()["unlocked"], true);
    EXPECT_EQ(presence->shown(), before + 1) << "one prompt for both";
    auto d = journal_details();
    EXPECT_EQ(std::count(d.begin(), d.end(), "Coffre déverrouillé (mot de passe, 2 étape(s))"), 1);
    EXPECT_FALSE(presence_prompt_in_flight());

    // The next request after the prompt ended opens a new one.
    EXPECT_TRUE(poll_presence_verification(app, std::nullopt, "autre").ok());
    EXPECT_EQ(presence->shown(), before + 2);
}

// The second request joins the first one's prompt: both get its error, the only caption is the
// first one's, and the parent handle is 7, not 9.
TEST_F(PresenceStep, JoinedRequestKeepsTheCaptionOfThePromptShown) {
    presence->hold();
    auto first = std::async(std::launch::async, [&] { return poll_presence_verification(app, 7, "premier"); });
    presence->wait_shown(1);
    auto second = std::async(std::launch::async, [&] { return poll_presence_verification(app, 9, "second"); });
    while (presence_prompt_holders() < 2) std::this_thread::yield();
    presence->push(Err<std::string>{"Vérification du compte impossible : échec"});
    presence->release();
    EXPECT_EQ(first.get().error(), "Vérification du compte impossible : échec");
    EXPECT_EQ(second.get().error(), "Vérification du compte impossible : échec");
    EXPECT_EQ(presence->captions(), std::vector<std::string>{"premier"});
    EXPECT_EQ(presence->parents().front(), platform::WindowHandle{7});
}

// Switching off checks the password even when presence is already off, and it re-wraps, so the
// salt changes. After on then off, every presence field is cleared and the password opens the
// master key directly. A password unlock then reaches the knowledge step and is unlocked.
TEST_F(PresenceStep, SwitchingOffNeedsThePasswordAndGivesTheMasterKeyBackToIt) {
    // Off while already off still checks the password and re-wraps.
    const std::string salt_before = state->session.lock()->config->pwd_salt;
    EXPECT_EQ(set(false, kWrongPassword).error(), "Mot de passe incorrect.");
    ASSERT_TRUE(set(false).ok());
    EXPECT_NE(state->session.lock()->config->pwd_salt, salt_before);
    EXPECT_TRUE(journal_has("Vérification du compte désactivée"));

    ASSERT_TRUE(set(true).ok());
    ASSERT_TRUE(set(false).ok());
    vault::VaultConfig cfg = *state->session.lock()->config;
    EXPECT_FALSE(cfg.presence_enabled || cfg.presence_layer || cfg.presence_wrapped || cfg.presence_kek_user_bound);
    EXPECT_TRUE(*vault::unwrap_with_password(cfg, kPassword) == vault.master);
    lock_and_enter_password("knowledge");
    EXPECT_TRUE(auth::status(app).unlocked);
}

// Status gives the availability name and the open vault's switch. Once locked, the session has no
// configuration, so enabled reads false.
TEST_F(PresenceStep, StatusNamesAvailabilityAndTheOpenVaultsSwitch) {
    for (auto [raw, name] : {std::pair{0, "available"}, std::pair{2, "not_configured"}, std::pair{4, "unavailable"}}) {
        presence->set_availability(raw);
        EXPECT_EQ(json(call(commands::cmd_hello_status).value()), (json{{"availability", name}, {"enabled", false}}));
    }
    presence->set_availability(0);
    ASSERT_TRUE(set(true).ok());
    EXPECT_EQ(call(commands::cmd_hello_status).value()["enabled"], true);
    auth::lock_session(app, "manuel");
    EXPECT_EQ(call(commands::cmd_hello_status).value()["enabled"], false) << "no configuration in the session";
}

}  // namespace
}  // namespace qm::presence
