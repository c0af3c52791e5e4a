#pragma once
// Release versions as announced by the update manifest: MAJOR.MINOR.PATCH
// with an optional pre-release ("-rc.1") and build part ("+abc"), compared
// by semantic-versioning precedence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
};

// None for anything that is not a well-formed version (leading zeros, empty
// parts, a "v" prefix and blanks are refused).
std::optional<Version> parse_version(std::string_view text);

// Precedence: negative, zero or positive as a is older, equal or newer than b.
// The build part never counts.
int compare_versions(const Version& a, const Version& b);

// True only when `candidate` parses and is strictly newer than `current`.
bool is_newer(std::string_view candidate, std::string_view current);

}  // namespace qm::updater
