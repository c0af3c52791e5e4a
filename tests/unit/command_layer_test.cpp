// The command layer in-process, on an injected clock.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include <sys/stat.h>

#include "auth/attempts.hpp"
#include "auth/lock.hpp"
#include "auth/migrate.hpp"
#include "commands/core.hpp"
#include "commands/dispatcher.hpp"
#include "store/journal.hpp"
#include "store/vault_file.hpp"
#include "support/core_fixture.hpp"
#include "support/fake_user_key_store.hpp"
#include "support/file_text.hpp"
#include "support/small_fs.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_fixture.hpp"
#include "vault/config.hpp"
#include "vault/throttle.hpp"

namespace qm::commands {
namespace {

using nlohmann::json;

// The vault's password; kWrong never matches it.
constexpr const char* kPassword = "Orange-Vélo-42!";
constexpr const char* kWrong = "Pas-le-bon-1!";

// Every command of the interface and where it runs.
const std::pair<const char*, Mode> kInterface[] = {
    {"status", Mode::Inline},          {"activity", Mode::Inline},           {"lock", Mode::Inline},
    {"take_pending_paths", Mode::Inline}, {"get_features", Mode::Inline},    {"get_appearance", Mode::Inline},
    {"app_lock_pending", Mode::Inline}, {"second_vault_status", Mode::Inline}, {"list_disguise_presets", Mode::Inline},
    {"setup_cancel", Mode::Inline},    {"migration_key", Mode::Inline},      {"recovery_dismiss", Mode::Inline},
    {"totp_status", Mode::Inline},     {"totp_setup", Mode::Inline},         {"totp_setup_cancel", Mode::Inline},
    {"cancel_totp", Mode::Inline},     {"get_settings", Mode::Inline},       {"autostart_status", Mode::Inline},
    {"shell_status", Mode::Inline},    {"shell_register", Mode::Inline},     {"shell_unregister", Mode::Inline},
    {"inspect_qmre", Mode::Inline},    {"reveal", Mode::Inline},             {"app_lock_allow", Mode::Inline},
    {"intruder_photos", Mode::Inline}, {"unlock", Mode::Task},               {"unlock_pin", Mode::Task},
    {"unlock_hello", Mode::Task},      {"unlock_totp", Mode::Task},          {"recover", Mode::Task},
    {"setup_begin", Mode::Task},       {"setup_confirm", Mode::Task},        {"pin_set", Mode::Task},
    {"pin_disable", Mode::Task},       {"hello_status", Mode::Task},         {"hello_set", Mode::Task},
    {"totp_enable", Mode::Task},       {"totp_disable", Mode::Task},         {"regenerate_recovery", Mode::Task},
    {"export_recovery_pdf", Mode::Task}, {"second_vault_delete", Mode::Task}, {"second_vault_forget", Mode::Task},
    {"set_settings", Mode::Task},      {"journal_list", Mode::Task},         {"journal_clear", Mode::Task},
    {"check_update", Mode::Task},      {"install_update", Mode::Task},       {"protect", Mode::Task},
    {"list_items", Mode::Task},        {"open_readonly", Mode::Task},        {"restore_item", Mode::Task},
    {"migrate_items", Mode::Task},     {"forget_item", Mode::Task},          {"pick_folder", Mode::Task},
    {"pick_qmre", Mode::Task},         {"set_features", Mode::Task},         {"pick_watch_folder", Mode::Task},
    {"pick_locked_app", Mode::Task},
};

// Every table entry must appear once in kInterface with the same mode; the reverse is checked only
// for the names listed below.
TEST(CommandTable, NamesAndModesFollowTheInterface) {
    std::set<std::string_view> seen;
    for (const Command& c : command_table()) {
        // insert returns false as its second member when the name was already seen.
        EXPECT_TRUE(seen.insert(c.name).second) << "twice: " << c.name;
        auto it = std::find_if(std::begin(kInterface), std::end(kInterface),
                               [&](auto& row) { return c.name == row.first; });
        // ASSERT, because `it` would be the end iterator below.
        ASSERT_NE(it, std::end(kInterface)) << "not an interface command: " << c.name;
        EXPECT_EQ(c.mode, it->second) << c.name;
    }
    for (const char* name : {"status", "activity", "lock", "take_pending_paths", "get_features", "get_appearance",
                             "app_lock_pending", "second_vault_status", "list_disguise_presets", "setup_cancel",
                             "cancel_totp", "unlock", "unlock_pin", "pin_set", "pin_disable", "setup_begin", "setup_confirm", "protect", "restore_item", "migrate_items",
                             "list_items", "forget_item", "open_readonly", "pick_folder", "pick_qmre", "recover",
                             "regenerate_recovery", "migration_key", "recovery_dismiss", "export_recovery_pdf",
                             "second_vault_forget", "second_vault_delete", "journal_list", "journal_clear"})
        EXPECT_NE(find_command(command_table(), name), nullptr) << name;
    // Lookup is exact: case, a trailing space, a prefix, an empty name and a longer prefix all
    // fail.
    for (const char* near : {"Status", "status ", "statu", "", "unlock_", "UNLOCK"})
        EXPECT_EQ(find_command(command_table(), near), nullptr) << near;
}

class CoreTest : public test::CoreFixture {};

// An Inline command replies before invoke returns; a Task command replies on another thread. The
// weak password only makes setup_begin fail, and the thread it answered on is what is checked.
TEST_F(CoreTest, InlineAnswersBeforeInvokeReturnsTasksOnAWorker) {
    bool answered = false;
    core->invoke("status", json::object(), [&](app::CommandResult) { answered = true; });
    EXPECT_TRUE(answered);
    std::promise<std::thread::id> where;
    core->invoke("setup_begin", {{"password", "faible"}}, [&](app::CommandResult r) {
        EXPECT_FALSE(r.ok());
        where.set_value(std::this_thread::get_id());
    });
    // get() blocks until the worker's reply sets the promise.
    EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
}

// Argument errors name the first bad key and the command, telling a missing key from a wrong type;
// an unknown name is quoted as sent, so the trailing space shows as two spaces.
TEST_F(CoreTest, ArgumentRefusalsAndUnknownNames) {
    const std::pair<std::pair<const char*, json>, const char*> rows[] = {
        {{"unlock", json::object()},
         "invalid args `password` for command `unlock`: command unlock missing required key password"},
        {{"unlock", {{"password", nullptr}}},
         "invalid args `password` for command `unlock`: invalid type: null, expected a string"},
        {{"setup_begin", {{"password", kPassword}, {"second", "oui"}}},
         "invalid args `second` for command `setup_begin`: invalid type: string, expected a boolean"},
        {{"setup_confirm", {{"recovery", "x"}, {"pin", 123456}}},
         "invalid args `pin` for command `setup_confirm`: invalid type: number, expected a string"},
        {{"setup_confirm", {{"pin", "123456"}}},
         "invalid args `recovery` for command `setup_confirm`: command setup_confirm missing required key recovery"},
        {{"Status", json::object()}, "Command Status not found"},
        {{"status ", json::object()}, "Command status  not found"},
    };
    for (auto& [req, text] : rows) EXPECT_EQ(error_of(req.first, req.second), text) << req.first;
}

// What an exception says is English and for developers: a command that
// throws, or whose value cannot be written, answers a French text.
TEST_F(CoreTest, ThrowingOrUnwritableCommandsAnswerInFrench) {
    // Static and capture-free: each handler throws a different exception type or returns a string
    // that is not UTF-8.
    static const Command table[] = {
        {"no_memory", Mode::Task, [](app::App&, Args&) -> app::CommandResult { throw std::bad_alloc(); }},
        {"stream", Mode::Task,
         [](app::App&, Args&) -> app::CommandResult { throw std::ios_base::failure("basic_ios::clear"); }},
        {"inline", Mode::Inline, [](app::App&, Args&) -> app::CommandResult { throw std::runtime_error("en ligne"); }},
        {"not_utf8", Mode::Task,
         [](app::App&, Args&) -> app::CommandResult { return nlohmann::ordered_json("\xff\xfe"); }},
    };
    // Out of memory gets its own text; a stream failure and a plain runtime_error, even from an
    // Inline command, both map to the internal failure text.
    const std::pair<const char*, std::string_view> rows[] = {
        {"no_memory", app::kOutOfMemoryText},
        {"stream", app::kInternalFailureText},
        {"inline", app::kInternalFailureText},
        {"not_utf8", "Réponse impossible à transmettre : elle contient un texte qui n'est pas de l'UTF-8 valide."},
    };
    for (auto [name, text] : rows) {
        std::promise<app::CommandResult> p;
        app::Reply reply = [&p](app::CommandResult r) { p.set_value(std::move(r)); };
        // invoke_handler returns true when it finds the name; the reply may come from a worker, so
        // the test waits on the future.
        ASSERT_TRUE(invoke_handler(core->app(), table, name, json::object(), reply));
        auto r = p.get_future().get();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), text);
    }
}

// An answer the host could not write is refused by the dispatcher, wherever
// the faulty text stands; every answer it lets through can be written.
TEST_F(CoreTest, OnlyAnswersTheHostCanWriteGetThrough) {
    using ordered = nlohmann::ordered_json;
    const struct {
        const char* what;
        ordered answer;
        bool passes;
    } cases[] = {
        {"French text, a character past U+FFFF", {{"nom", "Vélo 😀"}, {"liste", {"é", 1, nullptr}}}, true},
        {"a string that is not UTF-8", "a\xff", false},
        {"a member's name", {{"a\xff", 1}}, false},
        {"deep in an array", {{"liste", {"ok", {{"chemin", "/home/\xc3"}}}}}, false},
        {"an overlong form", {{"x", "\xc0\xaf"}}, false},
        {"a surrogate", {{"x", "\xed\xa0\x80"}}, false},
        {"past U+10FFFF", {{"x", "\xf4\x90\x80\x80"}}, false},
    };
    for (const auto& c : cases) {
        // The table is rebuilt for each case around a lambda capturing that case by reference; it
        // is Inline, so `got` is set before invoke_handler returns.
        const Command table[] = {
            {"answer", Mode::Inline, [&c](app::App&, Args&) -> app::CommandResult { return c.answer; }}};
        std::optional<app::CommandResult> got;
        app::Reply reply = [&got](app::CommandResult r) { got = std::move(r); };
        ASSERT_TRUE(invoke_handler(core->app(), table, "answer", json::object(), reply));
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(got->ok(), c.passes) << c.what;
        // An answer let through must dump; a refused one must make nlohmann dump throw type_error,
        // so the dispatcher refuses exactly what the library could not write.
        if (got->ok()) {
            EXPECT_NO_THROW((void)got->value().dump()) << c.what;
        } else {
            EXPECT_THROW((void)c.answer.dump(), nlohmann::json::type_error) << c.what;
        }
    }
}

// Five wrong passwords give a 30 s lock-out during which even the right password is refused, and
// the wait counts down on the injected clock.
TEST_F(CoreTest, LockoutFollowsTheInjectedClock) {
    create_vault();
    ASSERT_TRUE(call("lock").ok());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(error_of("unlock", {{"password", kWrong}}), "Mot de passe incorrect.");
    EXPECT_EQ(error_of("unlock", {{"password", kPassword}}), "Trop de tentatives. Réessayez dans 30 s.");
    auto st = call("status").value();
    EXPECT_EQ(st["lockedUntil"].get<std::int64_t>(), clock.now_unix() + 30);
    EXPECT_EQ(st["failures"], 5);
    clock.advance(29);
    EXPECT_EQ(error_of("unlock", {{"password", kPassword}}), "Trop de tentatives. Réessayez dans 1 s.");
    clock.advance(1);
    // Right after the first lock-out ends, one more wrong password is the sixth failure and gives
    // 60 s, twice the first wait.
    EXPECT_EQ(error_of("unlock", {{"password", kWrong}}), "Mot de passe incorrect.");  // sixth: 60 s
    EXPECT_EQ(error_of("unlock", {{"password", kPassword}}), "Trop de tentatives. Réessayez dans 60 s.");
    clock.advance(60);
    auto r = call("unlock", {{"password", kPassword}});
    ASSERT_TRUE(r.ok()) << r.error();
    // A successful unlock brings the failure count back to 0.
    EXPECT_TRUE(r.value()["unlocked"].get<bool>());
    EXPECT_EQ(r.value()["failures"], 0);
    int fails = 0;
    for (auto& e : journal())
        if (e.kind == "fail") {
            ++fails;
            // Password failures are journaled with an empty method.
            EXPECT_EQ(e.method, "");
        }
    EXPECT_EQ(fails, 6);
}

// "throttle.json" that cannot be written: the running program counts the
// failures of every road and applies the lock-out from its own copy, and the
// right secret opens once the lock-out has passed.
enum class Unwritable { Folder, FullDisk };

// Folder puts a directory where throttle.json should be; FullDisk mounts a 16 MiB (16 << 20 bytes)
// file system on the data folder and fills it.
class UnwritableThrottle : public test::CoreFixture, public ::testing::WithParamInterface<Unwritable> {
protected:
    void SetUp() override {
        // The small disk is mounted before CoreFixture::SetUp so that the core's data folder is
        // created on it.
        if (GetParam() == Unwritable::FullDisk) {
            disk = std::make_unique<test::SmallFs>(dir / "data", 16 << 20);
            // Without a mount the FullDisk case is skipped rather than failed.
            if (!disk->mounted()) GTEST_SKIP() << test::kNeedsMountText;
        }
        CoreFixture::SetUp();
    }
    void spoil() {
        const auto data = dir / "data";
        // Called after the vault is created and locked, so only later writes meet the broken file
        // or full disk.
        if (GetParam() == Unwritable::FullDisk) return test::fill_up(data);
        std::filesystem::remove(data / "throttle.json");
        std::filesystem::create_directory(data / "throttle.json");
    }
    void TearDown() override { core.reset(); }  // before the small disk goes
    std::unique_ptr<test::SmallFs> disk;
};

// Three wrong passwords and two wrong recovery keys add up to five failures, kept only in memory,
// which is enough for the 30 s lock-out.
TEST_P(UnwritableThrottle, LockoutHoldsAndTheRightSecretOpensAfterIt) {
    create_vault();
    ASSERT_TRUE(call("lock").ok());
    spoil();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(error_of("unlock", {{"password", kWrong}}), "Mot de passe incorrect.");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(error_of("recover", {{"recovery", "ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ"},
                                       {"newPassword", "Lilas-Fenêtre-58;"}}),
                  "Clé de récupération incorrecte.");
    EXPECT_EQ(error_of("unlock", {{"password", kPassword}}), "Trop de tentatives. Réessayez dans 30 s.");
    const auto st = call("status").value();
    EXPECT_EQ(st["failures"], 5);
    EXPECT_EQ(st["lockedUntil"].get<std::int64_t>(), clock.now_unix() + 30);
    clock.advance(30);
    auto r = call("unlock", {{"password", kPassword}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value()["unlocked"].get<bool>());
    if (GetParam() == Unwritable::FullDisk) return;  // nor can the journal be written
    int fails = 0, unsaved = 0;
    for (auto& e : journal()) {
        // A prefix check: entries whose detail starts with the failure text.
        fails += e.detail.rfind("Échec de déverrouillage", 0) == 0;
        unsaved += e.detail == auth::kCountNotSavedText;
    }
    EXPECT_EQ(fails, 5);
    // Exactly one entry says the count could not be saved.
    EXPECT_EQ(unsaved, 1);
}

// The name generator gives each case a readable suffix instead of an index.
INSTANTIATE_TEST_SUITE_P(WhyNot, UnwritableThrottle, ::testing::Values(Unwritable::Folder, Unwritable::FullDisk),
                         [](const auto& p) { return p.param == Unwritable::Folder ? "Folder" : "FullDisk"; });

// Notes waiting in "throttle.json" lie in a file anyone with access to the
// data folder can write: only notes this program could have made enter the
// journal at the next unlock.
TEST_F(CoreTest, WaitingNotesEnterTheJournalOnlyWithinTheirBounds) {
    create_vault();
    const std::int64_t now = clock.now_unix();
    // A waiting note is a pair of a Unix time and its text.
    auto note = [](std::int64_t t, const std::string& detail) { return json::array({t, detail}); };
    json five_kb = json::array();
    for (int i = 0; i < 100; ++i) five_kb.push_back(note(now - 100 + i, std::string(5'000, 'x')));
    const struct {
        const char* name;
        json pending;
        std::vector<std::string> taken;
    } cases[] = {
        {"one note of 600,000 characters", json::array({note(now - 1, std::string(600'000, 'x'))}), {}},
        {"a hundred notes of 5 KB", five_kb, {}},
        {"a note too long beside a real one",
         json::array({note(now - 5, "Échec réel"), note(now - 4, std::string(513, 'x'))}), {"Échec réel"}},
        {"a note dated in the future", json::array({note(now + 3'600, "plus tard"), note(now - 1, "avant")}),
         {"avant"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = journal();
        ASSERT_TRUE(call("lock").ok());
        // Written while locked, with no failures, so the following unlock runs and reads the
        // notes.
        std::ofstream(dir / "data" / "throttle.json", std::ios::binary | std::ios::trunc)
            << json{{"failures", 0}, {"lockedUntil", 0}, {"pending", c.pending}}.dump();
        ASSERT_TRUE(call("unlock", {{"password", kPassword}}).ok());
        const auto after = journal();
        // Nothing pushed out: what was there comes first, unchanged.
        ASSERT_GE(after.size(), before.size());
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
        std::vector<std::string> taken;
        // Only appended entries are examined, and among them only failures with an empty method
        // count as notes taken in.
        for (auto e = after.begin() + static_cast<std::ptrdiff_t>(before.size()); e != after.end(); ++e)
            if (e->kind == "fail" && e->method.empty()) taken.push_back(e->detail);
        EXPECT_EQ(taken, c.taken);
    }
}

// Parallel guesses all pass the check before any is recorded unless the
// attempts are serialised: only five may count.
TEST_F(CoreTest, ConcurrentGuessesCannotPassTheLockout) {
    create_vault();
    ASSERT_TRUE(call("lock").ok());
    for (int i = 0; i < 4; ++i) error_of("unlock", {{"password", kWrong}});
    std::vector<std::future<app::CommandResult>> answers;
    // Sized before the loop so the vector never reallocates and the promises the lambdas reference
    // stay put.
    std::vector<std::promise<app::CommandResult>> promises(6);
    for (auto& p : promises) {
        answers.push_back(p.get_future());
        core->invoke("unlock", {{"password", kWrong}}, [&p](app::CommandResult r) { p.set_value(std::move(r)); });
    }
    int refused = 0;
    for (auto& a : answers) {
        auto r = a.get();
        ASSERT_FALSE(r.ok());
        if (r.error().rfind("Trop de tentatives", 0) == 0) ++refused;
    }
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(call("status").value()["failures"], 5);
}

// The idle limit is 15 minutes: 899 s is not enough, and an hour spent holding op_lock does not
// count as idle time either.
TEST_F(CoreTest, IdleLockOnTheInjectedClockNotDuringAnOperation) {
    create_vault();
    ASSERT_TRUE(call("lock").ok());
    ASSERT_TRUE(call("unlock", {{"password", kPassword}}).ok());
    clock.advance(15 * 60 - 1);
    EXPECT_FALSE(auth::idle_check(core->app()));
    {
        std::lock_guard op(core->state().op_lock);
        clock.advance(3600);
        EXPECT_FALSE(auth::idle_check(core->app()));  // a running operation is activity
    }
    EXPECT_TRUE(unlocked());
    // 899 s after the operation the vault is still open, so the time spent inside it did not
    // count.
    clock.advance(15 * 60 - 1);
    EXPECT_FALSE(auth::idle_check(core->app()));
    // The activity command starts the idle time again; 899 s later it is still open and one second
    // more locks it.
    ASSERT_TRUE(call("activity").ok());
    clock.advance(15 * 60 - 1);
    EXPECT_FALSE(auth::idle_check(core->app()));
    clock.advance(1);
    EXPECT_TRUE(auth::idle_check(core->app()));
    EXPECT_FALSE(unlocked());
}

// A lock drops a first-vault set-up; shutdown then clears the session key, every pending secret
// and set-up, and returns the step to knowledge.
TEST_F(CoreTest, LockDropsPendingSetupAndExitZeroesSecrets) {
    auto key = call("setup_begin", {{"password", kPassword}});
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(call("lock").ok());
    EXPECT_EQ(error_of("setup_confirm", {{"recovery", key.value()}}), "Aucune initialisation en cours.");
    create_vault();
    // A second-vault set-up is begun so that shutdown has a pending set-up to drop.
    ASSERT_TRUE(call("setup_begin", {{"password", "Citron-Bateau-77?"}, {"second", true}}).ok());
    {
        auto s = core->state().session.lock();
        s->pending_password = SecretString("ancien");
        s->pending_new_password = SecretString("Nouveau-Mot-1!");
        s->pending_recovery = SecretString("0000-0000");
    }
    core->shutdown();
    auto s = core->state().session.lock();
    EXPECT_FALSE(s->session_key.has_value());
    EXPECT_FALSE(s->pending_setup.has_value());
    EXPECT_FALSE(s->pending_password.has_value());
    EXPECT_FALSE(s->pending_new_password.has_value());
    EXPECT_FALSE(s->pending_recovery.has_value());
    EXPECT_EQ(s->pending_step.kind, app::StepKind::Knowledge);
}

TEST_F(CoreTest, SetupConfirmEdgeCases) {
    // A key in the wrong format is refused before checking for a pending set-up; a well-formed one
    // without a set-up gets the no-set-up text.
    EXPECT_EQ(error_of("setup_confirm", {{"recovery", "pas une clé"}}), "Clé de récupération invalide.");
    EXPECT_EQ(error_of("setup_confirm", {{"recovery", "0000-0000-0000-0000-0000-0000-0000-0000"}}),
              "Aucune initialisation en cours.");
    auto first = call("setup_begin", {{"password", kPassword}});
    // The second begin replaces the first, so the first key no longer matches.
    auto second = call("setup_begin", {{"password", kPassword}});
    ASSERT_TRUE(first.ok() && second.ok());
    // A mismatch keeps the pending set-up: the second key still confirms below.
    EXPECT_EQ(error_of("setup_confirm", {{"recovery", first.value()}}),
              "La clé saisie ne correspond pas. Vérifiez chaque groupe de caractères.");
    // A vault file of the wrong length is moved aside, never written over.
    std::filesystem::create_directories(dir / "data");
    { std::ofstream(dir / "data" / "vault.qmv") << "abîmé"; }
    auto done = call("setup_confirm", {{"recovery", second.value()}, {"pin", "123456"}, {"remember", true}});
    ASSERT_TRUE(done.ok()) << done.error();
    int aside = 0;
    for (auto& e : std::filesystem::directory_iterator(dir / "data"))
        if (e.path().filename().string().rfind("vault.qmv.damaged-", 0) == 0) ++aside;
    // The damaged file is renamed once with the "vault.qmv.damaged-" prefix, and the new vault
    // takes its place.
    EXPECT_EQ(aside, 1);
    auto st = call("status").value();
    EXPECT_TRUE(st["unlocked"].get<bool>());
    EXPECT_FALSE(st["pinEnabled"].get<bool>());
    EXPECT_EQ(json(st["steps"]), json::array({"knowledge"}));
    EXPECT_TRUE(call("second_vault_status").value().is_null());
}

// A PIN of five digits is refused, and that refusal ends the set-up, so it has to begin again.
TEST_F(CoreTest, SecondVaultWithPinAndNote) {
    create_vault();
    EXPECT_TRUE(call("second_vault_status").value().is_null());
    auto key = call("setup_begin", {{"password", "Citron-Bateau-77?"}, {"second", true}});
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(error_of("setup_confirm", {{"recovery", key.value()}, {"pin", "12345"}}),
              "Le code PIN doit contenir exactement 6 chiffres.");
    EXPECT_EQ(error_of("setup_confirm", {{"recovery", key.value()}}), "Aucune initialisation en cours.");
    key = call("setup_begin", {{"password", "Citron-Bateau-77?"}, {"second", true}});
    auto done = call("setup_confirm", {{"recovery", key.value()}, {"pin", "482913"}, {"remember", true}});
    ASSERT_TRUE(done.ok()) << done.error();
    // The status answers the second vault's creation time, here the injected clock's now.
    EXPECT_EQ(call("second_vault_status").value(), clock.now_unix());
    // Only one second vault may exist; the refusal starts with "Un second".
    EXPECT_TRUE(error_of("setup_begin", {{"password", "Autre-Mot-99!"}, {"second", true}}).rfind("Un second", 0) == 0);
    ASSERT_TRUE(call("lock").ok());
    EXPECT_EQ(error_of("second_vault_status"), "Coffre verrouillé : déverrouillez Quillmere d'abord.");
    EXPECT_EQ(error_of("get_features"), "Coffre verrouillé : déverrouillez Quillmere d'abord.");
    // The second password opens the second vault, which has a PIN and no second vault of its own.
    ASSERT_TRUE(call("unlock", {{"password", "Citron-Bateau-77?"}}).ok());
    auto st = call("status").value();
    EXPECT_TRUE(st["pinEnabled"].get<bool>());
    EXPECT_TRUE(call("second_vault_status").value().is_null());
}

// A second-vault set-up targets the half beside the vault open when it
// began: confirmed under any other session it would overwrite that vault.
TEST_F(CoreTest, PendingSetUpBelongsToTheSessionThatBeganIt) {
    constexpr const char* kSecond = "Citron-Bateau-77?";
    constexpr const char* kThird = "Prune-Avion-31#";
    create_vault();
    auto b = call("setup_begin", {{"password", kSecond}, {"second", true}});
    ASSERT_TRUE(b.ok()) << b.error();
    ASSERT_TRUE(call("setup_confirm", {{"recovery", b.value()}}).ok());
    // The half holding vault A; B must end up in the other one.
    const int half_a = *core->state().session.lock()->store_half;

    // Unlocking B while A is open locks A first and drops A's set-up.
    auto c = call("setup_begin", {{"password", kThird}, {"second", true}});
    ASSERT_TRUE(c.ok()) << c.error();
    ASSERT_TRUE(call("unlock", {{"password", kSecond}}).ok());
    {
        auto s = core->state().session.lock();
        EXPECT_FALSE(s->pending_setup.has_value());
        // Halves are 0 and 1, so B lies in 1 - half_a.
        EXPECT_EQ(*s->store_half, 1 - half_a);
    }
    EXPECT_EQ(error_of("setup_confirm", {{"recovery", c.value()}}), "Aucune initialisation en cours.");

    // The epoch alone is enough: a set-up from before a change of session is refused.
    c = call("setup_begin", {{"password", kThird}, {"second", true}});
    ASSERT_TRUE(c.ok()) << c.error();
    // Nothing changes but the epoch, and the confirm is refused and clears the set-up.
    ++core->state().session.lock()->epoch;
    EXPECT_EQ(error_of("setup_confirm", {{"recovery", c.value()}}), "Aucune initialisation en cours.");
    EXPECT_FALSE(core->state().session.lock()->pending_setup.has_value());

    // A's vault is whole, and its journal shows the lock the unlock of B made.
    ASSERT_TRUE(call("unlock", {{"password", kPassword}}).ok());
    EXPECT_EQ(*core->state().session.lock()->store_half, half_a);
    bool relocked = false;
    for (const auto& e : journal())
        relocked |= e.kind == "lock" && e.detail == "Verrouillé (nouveau déverrouillage)";
    EXPECT_TRUE(relocked);
    ASSERT_TRUE(call("unlock", {{"password", kSecond}}).ok());

    // An unlock that fails still has locked the vault open before it.
    EXPECT_EQ(error_of("unlock", {{"password", kWrong}}), "Mot de passe incorrect.");
    EXPECT_FALSE(unlocked());
    EXPECT_FALSE(core->state().session.lock()->config.has_value());
}

// A first vault is written only where no vault is, even when one appeared
// after its set-up began.
TEST_F(CoreTest, FirstVaultSetUpNeverWritesOverAVault) {
    auto key = call("setup_begin", {{"password", kPassword}});
    ASSERT_TRUE(key.ok()) << key.error();
    test::TempDir other;
    const store::Store elsewhere = test::make_test_store(other.path());
    (void)test::create_test_vault(elsewhere, 0, "Autre-Coffre-12!");
    std::filesystem::create_directories(dir / "data");
    std::filesystem::copy_file(store::vault_file_path(other.path()), store::vault_file_path(dir / "data"));
    const std::string before = test::file_text(store::vault_file_path(dir / "data"));
    EXPECT_EQ(error_of("setup_confirm", {{"recovery", key.value()}}), "Un coffre existe déjà.");
    EXPECT_EQ(test::file_text(store::vault_file_path(dir / "data")), before);
    EXPECT_FALSE(unlocked());
}

// Only a missing vault file means "no vault"; a damaged one is named as such
// and counts no attempt.
TEST_F(CoreTest, UnlockNamesADamagedVaultFile) {
    const auto file = store::vault_file_path(dir / "data");
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string answer;
    } cases[] = {
        {"no file", [] {}, "Aucun coffre."},
        {"one byte short",
         [&] {
             std::ofstream(file, std::ios::binary) << std::string(store::kVaultFileSize - 1, 'x');
         },
         std::string(store::kDamagedVaultText)},
        {"empty", [&] { std::ofstream(file, std::ios::binary).flush(); }, std::string(store::kDamagedVaultText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all also succeeds when nothing is there, so each case starts from an empty
        // folder.
        std::filesystem::remove_all(file);
        std::filesystem::create_directories(file.parent_path());
        c.arrange();
        EXPECT_EQ(error_of("unlock", {{"password", kPassword}}), c.answer);
        EXPECT_EQ(call("status").value()["failures"], 0);
    }
}

// The hotkey is stored without spaces, an invalid one is refused, and a missing settings key is
// refused by the bridge.
TEST_F(CoreTest, FeatureSettingsThroughTheDispatcher) {
    create_vault();
    const json disguise = {{"enabled", true}, {"preset", "notes"}, {"hideTaskbar", false}, {"neutralContextMenu", true}};
    auto stored = call("set_features", {{"settings", {{"panicHotkey", "Ctrl + Shift + P"}, {"disguise", disguise}}}});
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(call("get_features").value(), stored.value());
    EXPECT_EQ(stored.value()["panicHotkey"], "Ctrl+Shift+P");
    EXPECT_EQ(error_of("set_features", {{"settings", {{"panicHotkey", "Ctrl+Alt"}}}}), "Raccourci panique invalide.");
    EXPECT_EQ(error_of("set_features", {}),
              "invalid args `settings` for command `set_features`: command set_features missing required key settings");
    ASSERT_TRUE(call("lock").ok());
    // While locked the disguise still answers from the file beside the vault.
    EXPECT_EQ(call("get_appearance").value().dump(),
              R"({"enabled":true,"preset":"notes","hideTaskbar":false,"neutralContextMenu":true})");
    EXPECT_EQ(error_of("set_features", {{"settings", json::object()}}),
              "Coffre verrouillé : déverrouillez Quillmere d'abord.");
    ASSERT_TRUE(call("unlock", {{"password", kPassword}}).ok());
    // After unlocking, the stored features are unchanged.
    EXPECT_EQ(call("get_features").value(), stored.value());
}

// These Inline commands answer without an open vault.
TEST_F(CoreTest, InlineCommandsWhileLocked) {
    auto presets = call("list_disguise_presets").value();
    ASSERT_EQ(presets.size(), 4u);
    EXPECT_EQ(presets[1].dump(), R"({"id":"notes","label":"Notes","title":"Bloc-notes","tooltip":"Notes"})");
    EXPECT_TRUE(call("app_lock_pending").value().is_null());
    EXPECT_TRUE(call("get_appearance").ok());
    EXPECT_TRUE(call("activity").value().is_null());
    EXPECT_TRUE(call("cancel_totp").value()["step"] == "knowledge");
    EXPECT_TRUE(call("setup_cancel").value().is_null());
    // Paths passed by a second instance are queued with their duplicates and handed over once; the
    // next take is empty.
    core->on_second_instance({"/tmp/a", "/tmp/a"});
    EXPECT_EQ(json(call("take_pending_paths").value()), json::array({"/tmp/a", "/tmp/a"}));
    EXPECT_EQ(json(call("take_pending_paths").value()), json::array());
}

// Start-up reads "vault.json" only when there is no vault file, and only a
// record followed by nothing but white space.
TEST(StartCore, OlderVaultRecordIsReadOnlyWithoutAVaultFile) {
    const std::string record = vault::serialize_vault_config_pretty(vault::VaultConfig{});
    struct Row {
        const char* name;
        std::string json_text;
        bool vault_file;
        bool legacy;
    };
    const Row rows[] = {
        {"record alone", record, false, true},
        {"record and blanks", record + " \n\t\r\n", false, true},
        {"extra text", record + " x", false, false},
        {"NUL after the record", record + '\0', false, false},
        {"byte-order mark", "\xEF\xBB\xBF" + record, false, false},
        {"not a record", "{", false, false},
        {"beside a vault file", record, true, false},
    };
    for (const Row& row : rows) {
        test::TempDir dir;
        store::Paths paths{dir / "data", dir / "local", dir / "run"};
        std::filesystem::create_directories(paths.data);
        { std::ofstream(paths.data / "vault.json") << row.json_text; }
        if (row.vault_file) {
            std::ofstream f(paths.data / "vault.qmv", std::ios::binary);
            f << std::string(5'374'480, '\0');
        }
        platform::ManualClock clock;
        // The session is checked right after start.
        auto core = start_core_with(CoreOptions{{"quillmere"}, true, nullptr, nullptr}, paths, clock);
        ASSERT_TRUE(core.ok());
        auto s = core.value()->state().session.lock();
        EXPECT_EQ(s->legacy, row.legacy) << row.name;
        // A config is loaded exactly when the older record is taken.
        EXPECT_EQ(s->config.has_value(), row.legacy) << row.name;
    }
}

// Something other than a file in the record's place is no older vault; the
// start must neither throw nor wait for a writer of a pipe.
TEST(StartCore, NoFileInTheOlderRecordsPlaceStartsWithoutIt) {
    const std::function<void(const std::filesystem::path&)> makers[] = {
        [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
        [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
    };
    for (const auto& make : makers) {
        test::TempDir dir;
        store::Paths paths{dir / "data", dir / "local", dir / "run"};
        std::filesystem::create_directories(paths.data);
        make(paths.data / "vault.json");
        platform::ManualClock clock;
        auto core = start_core_with(CoreOptions{{"quillmere"}, true, nullptr, nullptr}, paths, clock);
        ASSERT_TRUE(core.ok());
        auto s = core.value()->state().session.lock();
        EXPECT_FALSE(s->legacy);
        EXPECT_FALSE(s->config.has_value());
    }
}

// An older record asking for more than the ceiling is a vault all the same:
// it is refused as damaged, and no new vault is set up over it; the answer
// names the file whose move makes room for a new vault, and that move does.
TEST(StartCore, AnOlderRecordAboveTheCostCeilingReadsAsADamagedVault) {
    test::ScopedUserKeyStore protection;
    test::TempDir dir;
    store::Paths paths{dir / "data", dir / "local", dir / "run"};
    std::filesystem::create_directories(paths.data);
    vault::VaultConfig record;
    record.kdf = {2'097'152, 33, 65};
    { std::ofstream(paths.data / "vault.json") << vault::serialize_vault_config_pretty(record); }
    platform::ManualClock clock;
    auto started = start_core_with(CoreOptions{{"quillmere"}, true, nullptr, nullptr}, paths, clock);
    ASSERT_TRUE(started.ok());
    auto& core = *started.value();
    const auto status = test::call_core(core, "status", json::object()).value();
    EXPECT_EQ(status["initialized"], true);
    EXPECT_EQ(status["pinAvailable"], false);
    const std::pair<const char*, json> refused[] = {
        {"setup_begin", {{"password", "Orange-Vélo-42!"}}},
        {"unlock", {{"password", "Orange-Vélo-42!"}}},
        {"recover", {{"recovery", "AAAA-BBBB"}, {"newPassword", "Orange-Vélo-42!"}}},
        {"unlock_pin", {{"pin", "123456"}}},
    };
    // Setup, password, recovery and PIN all get the same refusal, which names the record's path
    // and the data folder.
    for (const auto& [cmd, args] : refused) {
        const auto answer = test::call_core(core, cmd, args);
        ASSERT_FALSE(answer.ok()) << cmd;
        EXPECT_EQ(answer.error(), auth::legacy_cost_refused_text(paths.data)) << cmd;
        EXPECT_NE(answer.error().find(" Pour créer un nouveau coffre, quittez Quillmere, déplacez « " +
                                      (paths.data / "vault.json").string() + " » hors du dossier « " +
                                      paths.data.string() + " » (gardez-le"),
                  std::string::npos)
            << cmd;
    }
    // No failure was counted, no vault file was created and the record is unchanged.
    EXPECT_EQ(test::call_core(core, "status", json::object()).value()["failures"], 0);
    EXPECT_FALSE(std::filesystem::exists(paths.data / "vault.qmv"));
    EXPECT_EQ(test::file_text(paths.data / "vault.json"), vault::serialize_vault_config_pretty(record));

    // The first core is released before the record is moved; a new start then sees no vault and
    // lets a set-up begin.
    started.value().reset();
    std::filesystem::rename(paths.data / "vault.json", dir / "vault.json");
    auto afresh = start_core_with(CoreOptions{{"quillmere"}, true, nullptr, nullptr}, paths, clock);
    ASSERT_TRUE(afresh.ok());
    EXPECT_EQ(test::call_core(*afresh.value(), "status", json::object()).value()["initialized"], false);
    const auto begun = test::call_core(*afresh.value(), "setup_begin", {{"password", "Orange-Vélo-42!"}});
    EXPECT_TRUE(begun.ok()) << begun.error();
}

// Starts the core with vault::kStoreKdf, so set-up and unlock run at the store's real cost.
class RealCostTest : public CoreTest {
protected:
    void SetUp() override { start(vault::kStoreKdf); }
};

TEST_F(RealCostTest, SetupLockUnlockWithTheStoreCost) {
    create_vault();
    EXPECT_EQ(core->state().store.kdf, vault::kStoreKdf);
    ASSERT_TRUE(call("lock").ok());
    EXPECT_EQ(error_of("unlock", {{"password", kWrong}}), "Mot de passe incorrect.");
    auto r = call("unlock", {{"password", kPassword}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value()["unlocked"].get<bool>());
}

}  // namespace
}  // namespace qm::commands
