#pragma once
// A test of something that must never wait runs it in a child process that
// an alarm ends, so that a fault fails the test instead of holding the run.
#include <filesystem>
#include <functional>
#include <optional>

namespace qm::test {

// The child's exit code, or nothing when it did not end within `seconds`
// (or ended by any other signal). `body` runs in the child only: use it
// before the test starts threads of its own.
std::optional<int> exit_code_within(unsigned seconds, const std::function<int()>& body);

// Puts something other than a small regular file under `path`, as someone
// with access to the data folder could.
enum class Hostile { Fifo, Folder, LinkToDevZero, HugeSparse };
inline constexpr Hostile kHostileKinds[] = {Hostile::Fifo, Hostile::Folder, Hostile::LinkToDevZero,
                                            Hostile::HugeSparse};
const char* hostile_name(Hostile kind);
// Replaces whatever `path` holds; the sparse file is 64 GiB long.
void plant_hostile(const std::filesystem::path& path, Hostile kind);

}  // namespace qm::test
