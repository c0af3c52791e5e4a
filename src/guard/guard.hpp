#pragma once
// The guard thread: once a second it turns the panic and session-lock flags,
// the locked programs and the watched folders into locks, suspensions and
// protections. It keeps its own copy of the feature settings so that locked
// programs stay locked after the vault closes.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/secret.hpp"
#include "vault/features.hpp"

namespace qm::lib {
class App;
}

namespace qm::guard {

struct GuardDeps {
    // The verified protection of one path (encrypt, verify, index, then wipe):
    // nothing on success, the French error text otherwise.
    std::function<std::optional<std::string>(lib::App&, const Key32& key, int half, const std::string& path)> protect;
};

class Guard {
public:
    Guard(lib::App& app, GuardDeps deps) : app_(app), deps_(std::move(deps)) {}

    // One pass, without the one-second wait before it.
    void pass();
    // Passes one second apart until stopped.
    void run(std::stop_token stop);

    std::uint64_t passes() const { return ticks_; }

private:
    lib::App& app_;
    GuardDeps deps_;
    std::uint64_t ticks_ = 0;
};

// The locked-programs step: catches the first newly started locked program,
// freezes it and raises the alert while a request is pending.
void app_lock_step(lib::App& app, const std::vector<vault::LockedApp>& locked, bool vault_was_open);

// The watched-folders step: protects the files that have settled.
void watch_folders_step(lib::App& app, const GuardDeps& deps, const std::vector<std::string>& folders);

// Whether another program holds the file or may not let us write it.
bool file_is_busy(const std::string& path);

// Names never taken from a watched folder (hidden, partial downloads, system files).
bool watch_name_ignored(std::string_view file_name);

}  // namespace qm::guard
