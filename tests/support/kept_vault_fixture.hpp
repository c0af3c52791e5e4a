#pragma once
// The open vault as the keeper of its file: the core fixture with the steps
// the tests of another file at the vault file's name share (sources,
// protection, list and restore, the journal's put-backs, a data folder that
// cannot be written at a lock), and the ways such a file is put there.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/core_fixture.hpp"
#include "support/small_fs.hpp"

namespace qm::test {

inline constexpr const char* kNewPassword = "Lilas-Fenêtre-58;";

// The two ways a copy comes back: renamed over the file, as a sync client
// does, or written into it (same file, same size), as a copy in place does;
// on a full disk the only way in.
enum class PutBack { Renamed, WrittenInPlace };

// Callable from another thread: no assertion, only the outcome.
bool put_back_file(const std::filesystem::path& file, const std::vector<std::uint8_t>& older, PutBack how);

// The data folder read-only, or its disk full: a lock cannot put the
// program's copy back, and keeps it for the next unlock.
enum class Unwritable { ReadOnly, FullDisk };

void PrintTo(Unwritable u, std::ostream* os);

// A row of a table of cases prints, and names its test, by its name. Rows
// declared in a test file's unnamed namespace find it there only through a
// using-declaration.
template <class Row>
    requires requires(const Row& r) { std::string(r.name); }
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}
inline constexpr auto by_name = [](const auto& p) { return std::string(p.param.name); };
inline constexpr auto by_print = [](const auto& p) { return ::testing::PrintToString(p.param); };

// A name and what its file holds.
using Holding = std::pair<std::string, std::string>;

class KeptVaultFixture : public CoreFixture {
protected:
    std::filesystem::path home() const { return dir / "home"; }
    std::filesystem::path data() const { return dir / "data"; }

    std::vector<std::uint8_t> file_bytes();

    // A file of the home folder holding `content` (its own name by default).
    std::filesystem::path source(const std::string& name, std::string content = {});
    std::vector<std::filesystem::path> sources(const std::string& stem, int n);

    // The answer of each path, from `program` (this fixture's by default).
    nlohmann::ordered_json protect(const std::vector<std::filesystem::path>& files, commands::Core* program = nullptr);
    void protect_all(const std::vector<std::filesystem::path>& files);

    nlohmann::ordered_json list(commands::Core* program = nullptr);
    // The names listed, sorted; with `blobs_checked`, each listed item has its
    // blob in place.
    std::vector<std::string> listed(commands::Core* program = nullptr);
    std::string restored(const nlohmann::ordered_json& item);
    // The open vault lists exactly `wanted`; every `step`-th item listed (all
    // by default) restores its content, which takes it out of the vault: the
    // last look of a test.
    void expect_holds(std::vector<Holding> wanted, std::size_t step = 1);

    // The entries saying that this program put its vault file back.
    int replaced();
    void unlock(const char* password);

    // The program started once the data folder can be made `how`: a full
    // disk is a small file system of its own, mounted first (skips the test
    // when it cannot be). A test that mounts one resets `core` in its
    // TearDown, before the small disk goes.
    void start_on(Unwritable how);
    // A lock while the data folder is `unwritable`, and `while_unwritable`
    // before it is writable again; false when it could not be made
    // read-only.
    bool lock_unwritable(const std::function<void()>& while_unwritable = {});

    bool blobs_checked = false;
    Unwritable unwritable = Unwritable::ReadOnly;
    std::unique_ptr<SmallFs> disk;
};

}  // namespace qm::test
