// Work in flight and the locks that overtake it: a file being protected stops
// at its next chunk (the guard's at any lock, the user's at a panic), the
// guard's alarm and locked programs never wait for a watched file, and an
// unlock overtaken by a lock ends locked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/app_state.hpp"
#include "app/interrupt.hpp"
#include "applock/holds.hpp"
#include "applock/program_file.hpp"
#include "auth/lock.hpp"
#include "auth/recovery.hpp"
#include "auth/unlock.hpp"
#include "common/test_point.hpp"
#include "guard/guard.hpp"
#include "items/protect.hpp"
#include "panic/hotkey.hpp"
#include "support/fake_processes.hpp"
#include "support/unlocked_app.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = std::size_t{1} << 20;

void write_bytes(const fs::path& p, std::size_t size, char fill) {
    std::ofstream out(p, std::ios::binary);
    const std::string piece(kMiB, fill);
    for (std::size_t done = 0; done < size; done += kMiB)
        out.write(piece.data(), static_cast<std::streamsize>(std::min(kMiB, size - done)));
}

std::uintmax_t size_of(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

void clear_flags() {
    panic::panic_requested() = false;
    panic::session_lock_seen() = false;
}

struct InFlight : test::UnlockedApp {
    InFlight() {
        clear_flags();
        fs::create_directories(folder);
    }
    ~InFlight() {
        events->on_event = nullptr;
        clear_flags();
        applock::set_process_table(nullptr);
        auto& al = applock::app_lock_state();
        al.pending.lock()->reset();
        al.seen.lock()->clear();
        al.suspended.lock()->clear();
    }
    bool unlocked() { return state->session.lock()->session_key.has_value(); }
    // The panic as the hotkey raises it, acted on by a pass of the guard.
    void panic() {
        panic::panic_requested() = true;
        guard::Guard(app).pass();
    }
    void set_features(const vault::FeatureSettings& f) {
        vault.config.features = f;
        state->session.lock()->config->features = f;
    }
    void watch() {
        auto f = vault::default_feature_settings();
        f.watched_folders = {folder.string()};
        set_features(f);
    }
    // `act` runs once, at the first progress report of a protection under way.
    void at_first_progress(std::function<void()> act) {
        events->on_event = [act = std::move(act), done = false](std::string_view event,
                                                                const nlohmann::ordered_json& p) mutable {
            if (event != "qm-progress" || done || p["done"] == p["total"]) return;
            done = true;
            act();
        };
    }
    bool pending_note(const std::string& detail) {
        for (const auto& n : state->throttle.load().pending)
            if (n.detail == detail) return true;
        return false;
    }
    fs::path folder = home() / "watch";
};

// ---- the chunk loops -------------------------------------------------------

TEST(InFlightWork, StopsAtItsNextChunkWhereItsInterruptSays) {
    struct Case {
        const char* what;
        bool guard;   // a watched file, else the user's own request
        bool folder;  // the user's folder of two files, else one file
        bool panic;   // else a lock command
        bool stops;
    } cases[] = {
        {"watched file, lock", true, false, false, true},
        {"watched file, panic", true, false, true, true},
        {"user's file, panic", false, false, true, true},
        {"user's folder, panic", false, true, true, true},
        // Any other lock ends the user's request before its next path only.
        {"user's file, lock", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InFlight f;
        fs::path source = c.guard ? f.folder / "big.bin" : f.home() / (c.folder ? "dossier" : "big.bin");
        if (c.folder) {
            fs::create_directories(source);
            write_bytes(source / "a.bin", 6 * kMiB, 'a');
            write_bytes(source / "b.bin", 6 * kMiB, 'b');
        } else {
            write_bytes(source, 16 * kMiB, 'x');
        }
        f.at_first_progress([&] {
            if (c.panic)
                f.panic();
            else
                auth::lock_session(f.app, "manuel");
        });

        std::optional<items::PathOutcome> answer;
        if (c.guard) {
            f.watch();
            guard::watch_folders_step(f.app, {f.folder.string()});
            f.clock.advance(2);
            guard::watch_folders_step(f.app, {f.folder.string()});
        } else {
            auto outcomes = items::protect_paths(f.app, {source.string()}, app::require_unlocked(*f.state).value());
            ASSERT_EQ(outcomes.size(), 1u);
            answer = std::move(outcomes.front());
        }
        EXPECT_FALSE(f.unlocked());
        const auto why = c.panic ? app::kStoppedByPanicText : app::kStoppedByLockText;
        if (!c.stops) {
            ASSERT_TRUE(answer && answer->ok());
            continue;
        }
        // The source untouched, nothing of the blob left, nothing recorded.
        if (c.folder) {
            EXPECT_EQ(size_of(source / "a.bin"), 6 * kMiB);
            EXPECT_EQ(size_of(source / "b.bin"), 6 * kMiB);
        } else {
            EXPECT_EQ(size_of(source), 16 * kMiB);
        }
        EXPECT_EQ(f.blob_files(), std::vector<std::string>{});
        f.unlock();
        EXPECT_EQ(f.index().size(), 0u);
        if (answer) {
            ASSERT_FALSE(answer->ok());
            EXPECT_EQ(answer->error(), why);
        } else {
            // Noted for the journal of the next unlock: no copy of the key writes after its session.
            EXPECT_TRUE(f.pending_note("Surveillance : " + std::string(why)));
        }
    }
}

// ---- the guard's threads ---------------------------------------------------

// The fake table, read by the guard's beat while the test writes it.
class SharedProcesses final : public platform::ProcessTable {
public:
    void start(std::uint32_t pid, const fs::path& image) {
        std::lock_guard lk(m_);
        table_.table.push_back({pid, image});
    }
    std::vector<platform::ProcessEntry> list() override {
        std::lock_guard lk(m_);
        return table_.list();
    }
    std::optional<platform::ProcessFacts> facts(std::uint32_t pid) override {
        std::lock_guard lk(m_);
        return table_.facts(pid);
    }
    std::vector<std::string> arguments(std::uint32_t pid) override {
        std::lock_guard lk(m_);
        return table_.arguments(pid);
    }
    std::optional<fs::path> working_dir(std::uint32_t pid) override {
        std::lock_guard lk(m_);
        return table_.working_dir(pid);
    }
    bool set_suspended(const platform::ProcessId& id, bool suspended) override {
        std::lock_guard lk(m_);
        return table_.set_suspended(id, suspended);
    }

private:
    std::mutex m_;
    test::FakeProcesses table_;
};

bool becomes_true_within(std::chrono::seconds limit, const std::function<bool()>& test) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!test()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A watched file held in the middle of its protection until what the case
// raises is acted on: the guard's other threads do it meanwhile.
TEST(GuardThreads, NeitherThePanicNorTheLockedProgramsWaitForAWatchedFile) {
    struct Case {
        const char* what;
        bool program;  // else the panic hotkey
    } cases[] = {{"panic", false}, {"locked program", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InFlight f;
        SharedProcesses procs;
        applock::set_process_table(&procs);
        const fs::path prog = f.dir / "prog";
        std::ofstream(prog) << "program";
        auto features = vault::default_feature_settings();
        features.watched_folders = {f.folder.string()};
        features.locked_apps = {{prog.string(), applock::program_digest(prog).value(), "Prog"}};
        f.set_features(features);
        write_bytes(f.folder / "big.bin", 16 * kMiB, 'x');

        const std::uint64_t locks_before = f.state->locks.load();
        std::atomic<bool> in_flight{false}, acted_meanwhile{false};
        f.at_first_progress([&] {
            in_flight = true;
            if (c.program)
                procs.start(4242, prog);
            else
                panic::panic_requested() = true;
            acted_meanwhile = becomes_true_within(10s, [&] {
                return c.program ? applock::peek_pending_app_lock().has_value() : f.state->locks.load() != locks_before;
            });
        });
        {
            std::jthread guard([&](std::stop_token stop) { guard::Guard(f.app).run(stop); });
            // The guard's settle time runs on the test's clock.
            EXPECT_TRUE(becomes_true_within(30s, [&] {
                if (!in_flight) f.clock.advance(1);
                std::this_thread::sleep_for(100ms);
                return in_flight.load();
            }));
            EXPECT_TRUE(becomes_true_within(30s, [&] { return !f.unlocked(); }));
        }
        EXPECT_TRUE(acted_meanwhile);
        EXPECT_EQ(size_of(f.folder / "big.bin"), 16 * kMiB);
        EXPECT_EQ(f.blob_files(), std::vector<std::string>{});
    }
}

// ---- an unlock overtaken ---------------------------------------------------

// A lock or a panic between the start of an unlock and its end wins.
TEST(OvertakenUnlock, EndsLockedAndSaysSo) {
    struct Case {
        const char* what;
        bool recovery;
        bool panic;
    } cases[] = {{"password, lock", false, false},
                 {"password, panic", false, true},
                 {"recovery key, lock", true, false}};
    static std::function<void()> at_keys;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InFlight f;
        auth::lock_session(f.app, "manuel");
        at_keys = [&] {
            if (c.panic)
                f.panic();
            else
                auth::lock_session(f.app, "manuel");
        };
        test_point::set_hook([](std::string_view point) {
            if (point == "unlock.keys-derived" && at_keys) std::exchange(at_keys, nullptr)();
        });
        std::string error;
        if (c.recovery) {
            auto r = auth::recover(f.app, SecretString(f.vault.recovery_text), SecretString("Nouveau-Vélo-43!"));
            if (!r) error = r.error();
        } else {
            auto r = auth::unlock(f.app, SecretString("Orange-Vélo-42!"));
            if (!r) error = r.error();
        }
        test_point::set_hook(nullptr);
        EXPECT_EQ(error, auth::kLockedDuringUnlockText);
        EXPECT_FALSE(f.unlocked());
        EXPECT_FALSE(f.state->session.lock()->config.has_value());

        // The next unlock opens as usual.
        auto again = auth::unlock(f.app, SecretString("Orange-Vélo-42!"));
        ASSERT_TRUE(again.ok()) << again.error();
        EXPECT_TRUE(f.unlocked());
    }
}

}  // namespace
}  // namespace qm
