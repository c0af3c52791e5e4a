#pragma once
// The guard: it turns the panic and session-lock flags, the locked programs
// and the watched folders into locks, suspensions and protections. It keeps
// its own copy of the feature settings so that locked programs stay locked
// after the vault closes.
//
// Running, it is three threads that never wait for one another: the alarm
// acts on a flag as soon as it is raised, the beat refreshes the settings and
// looks at the processes once a second, and the folder scan protects the
// settled files every other second. Work in flight stops at its next chunk at
// any lock and when the guard is stopped (app/interrupt), so a large watched
// file holds back neither the panic, nor the locked programs, nor quitting. A step that throws is noted and the guard
// goes on.
//
// A pass does all of it once on the calling thread, taking the flags and
// looking at the processes again between two files of a burst.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/secret.hpp"
#include "vault/features.hpp"

namespace qm::app {
class App;
}

namespace qm::guard {

// Asked before each file of a watched-folder batch; false ends the batch.
using BatchCheck = std::function<bool()>;

class Guard {
public:
    // `tick` paces the beat and the folder scan (and bounds the alarm's wait
    // for a flag raised without a wake-up); tests give their own.
    explicit Guard(app::App& app, std::chrono::milliseconds tick = std::chrono::seconds(1)) : app_(app), tick_(tick) {}

    // One pass, without the one-second wait before it. A stop request ends
    // its folder batch before the next file.
    void pass(std::stop_token stop = {});
    // The alarm, the beat and the folder scan on threads of their own until stopped.
    void run(std::stop_token stop);

    std::uint64_t passes() const { return ticks_; }

private:
    enum Step : std::size_t { kSettings, kLock, kFolders, kPrograms, kSteps };

    // The settings of the open vault, else the last ones seen; `open` tells
    // whether the vault is open.
    std::optional<vault::FeatureSettings> refresh_settings(bool& open);
    // Takes both flags and locks when they ask for it; true when it did.
    bool act_on_flags(const std::optional<vault::FeatureSettings>& features);
    void alarm_loop(std::stop_token stop);
    void beat_loop(std::stop_token stop);
    void folders_loop(std::stop_token stop);
    bool programs_due() const;
    void programs_step(const std::vector<vault::LockedApp>& locked, bool vault_was_open);
    // Runs one step; an exception is noted once per run of failures.
    void guarded(Step step, const std::function<void()>& body) noexcept;

    app::App& app_;
    const std::chrono::milliseconds tick_;
    std::uint64_t ticks_ = 0;
    std::optional<std::chrono::steady_clock::time_point> programs_at_;
    std::array<bool, kSteps> failing_{};
};

// The locked-programs step: catches the first newly started locked program,
// freezes it and raises the alert while a request is pending.
void app_lock_step(app::App& app, const std::vector<vault::LockedApp>& locked, bool vault_was_open);

// The watched-folders step: protects the files that have settled, one after
// the other, each with a fresh copy of the key of the session the scan began
// in. The batch ends before a file when `go_on` says so or that session has
// ended, and in the middle of one at any lock or when `stop` is requested
// (quitting); the files it did not take stay at their source and are seen
// afresh by a later scan.
void watch_folders_step(app::App& app, const std::vector<std::string>& folders, const BatchCheck& go_on = {},
                        std::stop_token stop = {});

// Whether another program holds the file or may not let us write it.
bool file_is_busy(const std::string& path);

// Names never taken from a watched folder (hidden, partial downloads, system files).
bool watch_name_ignored(std::string_view file_name);

}  // namespace qm::guard
