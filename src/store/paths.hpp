#pragma once
// Where the program keeps its files on Linux. The folder functions only
// compute paths; callers receive them as one `Paths` value so that tests
// never touch the real home.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qm::store {

// Reads one environment variable; tests pass a table instead of the process's.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_environment();

// $APPDATA/Quillmere, else ${XDG_CONFIG_HOME:-$HOME/.config}/Quillmere.
Result<std::filesystem::path, std::string> data_dir(const EnvLookup& env = process_environment());
// $LOCALAPPDATA/Quillmere, else ${XDG_DATA_HOME:-$HOME/.local/share}/Quillmere.
Result<std::filesystem::path, std::string> local_data_dir(const EnvLookup& env = process_environment());
// $XDG_RUNTIME_DIR/Quillmere, else ${TMPDIR:-/tmp}/Quillmere-<uid>: per user,
// since its content is wiped at every lock.
std::filesystem::path temp_work_dir(const EnvLookup& env = process_environment());

// <blobs_dir>/<id>.bin
std::filesystem::path blob_path(const std::filesystem::path& blobs_dir, std::string_view id);

// Creates `dir` with mode 0700 when missing (its parents as needed) and
// refuses it when it is a link, not a folder, or owned by another user; an
// existing folder of ours is narrowed to 0700.
Status ensure_private_dir(const std::filesystem::path& dir);

// True when `inner` is `outer` or lies below it, lexically or once links are resolved.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

struct Paths {
    std::filesystem::path data;        // vault file, throttle, device key, guards' files
    std::filesystem::path local_data;  // holds the blob store
    std::filesystem::path temp_work;   // read-only copies; wiped at start-up, lock and exit

    std::filesystem::path blobs() const { return local_data / "blobs"; }

    // Start-up: computes the three folders, prepares the temporary work
    // folder, and refuses a data or local-data folder inside it (the wipe
    // would destroy the vault or the blobs).
    static Result<Paths, std::string> from_environment(const EnvLookup& env = process_environment());
};

}  // namespace qm::store
