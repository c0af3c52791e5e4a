#pragma once
// What a locked entry names on this machine, and whether a process runs it.
// The entry keeps the path the owner chose, often a link (/usr/bin/python3,
// /usr/bin/vi), while a process shows the file the kernel actually opened;
// and a script never shows at all: the kernel starts its interpreter with the
// script's path among the arguments. So an entry is resolved each time it is
// compared, and a script is recognised in its interpreter's command line, in
// the one place the kernel puts it, never anywhere else a process chose to
// mention it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "vault/features.hpp"

namespace qm::applock {

// What the kernel reads of a script's first line.
inline constexpr std::size_t kShebangBytes = 256;

struct Shebang {
    std::string interpreter;
    std::string argument;  // the one optional argument, blanks inside kept
    bool operator==(const Shebang&) const = default;
};

// The "#!" line as the kernel reads it from the first bytes of a file;
// nothing for a file that is no script.
std::optional<Shebang> parse_shebang(std::string_view head);

// One locked entry as it stands on disk now.
struct LockedTarget {
    const vault::LockedApp* app = nullptr;
    std::string file;  // the entry's file with its links resolved, normalised
    bool script = false;
    // For a script whose interpreter is known: that program, resolved and
    // normalised, and the argument the kernel puts before the script.
    std::string interpreter;
    std::string argument;
};

LockedTarget locked_target(const vault::LockedApp& app);
std::vector<LockedTarget> locked_targets(const std::vector<vault::LockedApp>& apps);

// A script whose running process could not be told from its interpreter's
// other work: its interpreter is missing, is itself a script, or is reached
// through options we do not follow (`env -S`).
bool script_cannot_be_recognised(const std::filesystem::path& file);

// "/" as "\" and ASCII letters in lower case, so that one program written
// two ways compares equal.
std::string normalise_app_path(std::string_view path);

// An empty digest never matches; letters compare without regard to case.
bool digest_matches(std::string_view locked_hash, std::string_view digest);

// One process as the app lock examines it; its command line and folder are
// read only if an entry asks for them.
class ExaminedProcess {
public:
    ExaminedProcess(platform::ProcessTable& table, const platform::ProcessEntry& entry);

    // The file this process runs in the place of `target`: its image for a
    // program, the script for an interpreter that runs it; else nothing.
    std::optional<std::filesystem::path> running(const LockedTarget& target);

    // An interpreter caught in the middle of starting: the kernel shows its
    // image before its arguments, so it must be looked at again.
    bool undecided() const { return read_ && args_.empty(); }

private:
    platform::ProcessTable& table_;
    const platform::ProcessEntry& entry_;
    std::string image_;
    bool read_ = false;
    std::vector<std::string> args_;
    std::optional<std::filesystem::path> cwd_;
};

// This process or one it descends from: freezing it would freeze us.
bool is_self_or_ancestor(platform::ProcessTable& table, std::uint32_t pid);

}  // namespace qm::applock
