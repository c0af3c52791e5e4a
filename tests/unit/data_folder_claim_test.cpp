// The start's claim on its data folder, as the whole core meets it: a
// program still quitting is waited for, and a folder nothing can write
// opens all the same, each write answering its own error.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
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

    // Another program on the same folders, started as the fixture starts its own.
    Result<std::unique_ptr<commands::CoreImpl>, std::string> start_another() {
        store::Paths paths{data(), dir / "local", dir / "run" / "Quillmere"};
        auto seams = std::make_shared<app::HostSeams>();
        seams->dialogs = dialogs;
        commands::CoreOptions options{{"quillmere"}, true, nullptr, seams};
        return commands::start_core_with(std::move(options), paths, clock);
    }

    // A new file of the user's home, protected by `program`: its answer for it.
    nlohmann::ordered_json protect_new(commands::Core& program, const std::string& name) {
        const fs::path home = dir / "home";
        fs::create_directories(home);
        std::ofstream(home / name) << "contenu de " << name;
        auto r = test::call_core(program, "protect", {{"paths", nlohmann::json::array({(home / name).string()})}});
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? r.value()[0] : nlohmann::ordered_json::object();
    }
    bool source_left(const std::string& name) const { return fs::exists(dir / "home" / name); }

    std::set<std::string> listed(commands::Core& program) {
        auto items = test::call_core(program, "list_items");
        EXPECT_TRUE(items.ok()) << items.error();
        std::set<std::string> names;
        if (items.ok())
            for (const auto& item : items.value()) names.insert(item["name"].get<std::string>());
        return names;
    }
};

// What a program says of a folder another program holds, without its full
// stop: an answer's ending follows it, or the stop when it stands alone.
constexpr const char* kFolderHeld =
    "Quillmere est déjà ouvert dans une autre session de cet utilisateur et tient le dossier des données, où rien "
    "n'est enregistré d'ici tant qu'il reste ouvert";

// Whether the lock file was there when the folder was mounted read-only: a
// start holds it shared, or holds nothing.
enum class LockAtStart { Present, Missing };
const struct {
    const char* what;
    LockAtStart lock;
} kReadOnlyStarts[] = {
    {"the lock file there, held shared", LockAtStart::Present},
    {"no lock file, none held", LockAtStart::Missing},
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
            auto refused = start_another();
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

// Alone on a folder it could not write at its start, the program takes the
// folder for itself at its first write once the folder can be written: the
// write is made, and a program started later is turned away as from any
// running one.
TEST_F(DataFolderClaim, AProgramStartedReadOnlyTakesTheFolderAtItsFirstWrite) {
    create_vault();
    core.reset();
    for (const auto& row : kReadOnlyStarts) {
        SCOPED_TRACE(row.what);
        if (row.lock == LockAtStart::Missing) fs::remove(lock_file());
        std::optional<test::ReadOnlyBind> read_only(std::in_place, data());
        if (!read_only->mounted()) GTEST_SKIP() << "needs root to mount the data folder read-only";
        start(crypto::kTestKdf);
        ASSERT_TRUE(core);
        test::ends_within(300s, "a program started read-only", [&] {
            ASSERT_TRUE(call("unlock", {{"password", kVaultPassword}}).ok());
            read_only.reset();
            const std::string name = std::string("seul-") + (row.lock == LockAtStart::Present ? "a" : "b") + ".txt";
            const nlohmann::ordered_json answer = protect_new(*core, name);
            EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
            EXPECT_FALSE(source_left(name));

            auto later = start_another();
            ASSERT_FALSE(later.ok());
            EXPECT_EQ(later.error(), store::kAlreadyOpenText);
            core.reset();
            start(crypto::kTestKdf);
            ASSERT_TRUE(call("unlock", {{"password", kVaultPassword}}).ok());
            EXPECT_TRUE(listed(*core).contains(name));
            core.reset();
        });
    }
}

// Two programs started on a folder neither could write, which then can be
// written: the first to write holds the folder; the other's writes are
// refused and write nothing, as long as the first runs, and its end (or a
// write once the first ended) never puts back the file it read at its
// unlock over the one the first wrote. Every item the first recorded (its
// source wiped) stays named.
TEST_F(DataFolderClaim, TwoProgramsStartedReadOnlyLoseNothingOnceTheFolderCanBeWritten) {
    create_vault();
    core.reset();
    enum class Ends { FirstBeforeOther, OtherBeforeFirst };
    int round = 0;
    for (const auto& start_row : kReadOnlyStarts) {
        for (const Ends ends : {Ends::FirstBeforeOther, Ends::OtherBeforeFirst}) {
            SCOPED_TRACE(start_row.what);
            SCOPED_TRACE(ends == Ends::FirstBeforeOther ? "the first ends first" : "the other ends first");
            ++round;
            if (start_row.lock == LockAtStart::Missing) fs::remove(lock_file());
            std::optional<test::ReadOnlyBind> read_only(std::in_place, data());
            if (!read_only->mounted()) GTEST_SKIP() << "needs root to mount the data folder read-only";
            start(crypto::kTestKdf);
            ASSERT_TRUE(core);
            auto started = start_another();
            ASSERT_TRUE(started.ok()) << started.error();
            std::unique_ptr<commands::CoreImpl> other = std::move(started).value();
            std::set<std::string> recorded;
            test::ends_within(300s, "two programs started read-only", [&] {
                ASSERT_TRUE(call("unlock", {{"password", kVaultPassword}}).ok());
                ASSERT_TRUE(test::call_core(*other, "unlock", {{"password", kVaultPassword}}).ok());
                read_only.reset();

                for (int i = 0; i < 2; ++i) {
                    const std::string name = fmt::format("premier-{}-{}.txt", round, i);
                    const nlohmann::ordered_json answer = protect_new(*core, name);
                    EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
                    EXPECT_FALSE(source_left(name));
                    recorded.insert(name);
                }
                const std::string refused = fmt::format("second-{}.txt", round);
                const std::string before = test::file_text(vault_file());
                const nlohmann::ordered_json answer = protect_new(*other, refused);
                EXPECT_FALSE(answer["ok"].get<bool>());
                EXPECT_EQ(answer["message"], std::string(kFolderHeld) + " : rien n'a été chiffré ni effacé.");
                EXPECT_TRUE(source_left(refused));
                EXPECT_TRUE(test::file_text(vault_file()) == before) << "the refused write wrote the vault file";

                if (ends == Ends::FirstBeforeOther) {
                    core.reset();
                    // The folder is the other's now, its vault still open:
                    // its write builds on the file the first left, never on
                    // the one it read at its unlock.
                    const std::string name = fmt::format("second-après-{}.txt", round);
                    const nlohmann::ordered_json after = protect_new(*other, name);
                    EXPECT_TRUE(after["ok"].get<bool>()) << after.dump();
                    recorded.insert(name);
                    other.reset();
                } else {
                    EXPECT_TRUE(test::call_core(*other, "lock").ok());
                    EXPECT_TRUE(test::file_text(vault_file()) == before) << "the refused lock wrote the vault file";
                    other.reset();
                    core.reset();
                }
                start(crypto::kTestKdf);
                ASSERT_TRUE(call("unlock", {{"password", kVaultPassword}}).ok());
                const std::set<std::string> names = listed(*core);
                for (const std::string& name : recorded) EXPECT_TRUE(names.contains(name)) << name;
                EXPECT_FALSE(names.contains(refused));
                core.reset();
            });
        }
    }
}


// Two programs started on the read-only folder, which then can be written;
// the first writes and holds the folder. The other writes nothing: each
// command that would write (a change, the journal, a list or an unlock that
// would first put its own copy back) answers in one sentence, full stop
// included; its state, its settings, a lock and an unlock that only reads,
// and a list of the file it last read, still answer.
TEST_F(DataFolderClaim, WhatTheOtherProgramStillDoesWhileTheFirstHoldsTheFolder) {
    create_vault();
    core.reset();
    struct Step {
        const char* command;
        nlohmann::json args;
        bool refused;
    };
    const nlohmann::json password = {{"password", kVaultPassword}};
    const nlohmann::json settings = {{"settings", {{"autolockMinutes", 42}}}};
    const struct {
        const char* what;
        bool open;  // the other's vault open when the first writes
        std::vector<Step> steps;
    } rows[] = {
        {"open when the first writes",
         true,
         {{"status", {}, false},
          {"get_settings", {}, false},
          {"list_items", {}, true},
          {"journal_list", {}, true},
          {"set_settings", settings, true},
          {"lock", {}, false},
          {"unlock", password, true},
          {"status", {}, false}}},
        {"locked when the first writes",
         false,
         {{"unlock", password, false},
          {"list_items", {}, false},
          {"journal_list", {}, true},
          {"set_settings", settings, true},
          {"lock", {}, false},
          {"unlock", password, false}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::optional<test::ReadOnlyBind> read_only(std::in_place, data());
        if (!read_only->mounted()) GTEST_SKIP() << "needs root to mount the data folder read-only";
        start(crypto::kTestKdf);
        ASSERT_TRUE(core);
        auto started = start_another();
        ASSERT_TRUE(started.ok()) << started.error();
        std::unique_ptr<commands::CoreImpl> other = std::move(started).value();
        test::ends_within(300s, "a program beside the one that holds the folder", [&] {
            ASSERT_TRUE(call("unlock", password).ok());
            ASSERT_TRUE(test::call_core(*other, "unlock", password).ok());
            if (!row.open) {
                ASSERT_TRUE(test::call_core(*other, "lock").ok());
            }
            read_only.reset();
            const std::string name = std::string("premier-") + (row.open ? "a" : "b") + ".txt";
            const nlohmann::ordered_json first = protect_new(*core, name);
            ASSERT_TRUE(first["ok"].get<bool>()) << first.dump();

            for (const Step& step : row.steps) {
                SCOPED_TRACE(step.command);
                auto r = test::call_core(*other, step.command,
                                         step.args.is_null() ? nlohmann::json::object() : step.args);
                if (step.refused) {
                    ASSERT_FALSE(r.ok());
                    EXPECT_EQ(r.error(), std::string(kFolderHeld) + ".");
                } else {
                    EXPECT_TRUE(r.ok()) << r.error();
                }
                // The list of the file it read, the first's item in it.
                if (r.ok() && std::string_view(step.command) == "list_items") {
                    EXPECT_TRUE(std::any_of(r.value().begin(), r.value().end(),
                                            [&](const auto& item) { return item["name"] == name; }))
                        << r.value().dump();
                }
            }
            other.reset();
            core.reset();
        });
    }
}

}  // namespace
}  // namespace qm
