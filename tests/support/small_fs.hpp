#pragma once
// A small tmpfs mounted over a folder for the life of the object, to run out
// of space for real. Mounting needs root (as in CI); elsewhere `mounted()` is
// false and the test skips.
#include <cstddef>
#include <filesystem>

namespace qm::test {

class SmallFs {
public:
    // `at` is created when missing; what it held is hidden while mounted.
    SmallFs(const std::filesystem::path& at, std::size_t bytes);
    ~SmallFs();
    SmallFs(const SmallFs&) = delete;
    SmallFs& operator=(const SmallFs&) = delete;

    bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// The folder `at` seen read-only, as on a medium or a file system remounted
// read-only after an error: bound onto itself, then remounted read-only,
// for the life of the object. Needs root; elsewhere `mounted()` is false.
class ReadOnlyBind {
public:
    explicit ReadOnlyBind(const std::filesystem::path& at);
    ~ReadOnlyBind();
    ReadOnlyBind(const ReadOnlyBind&) = delete;
    ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;

    bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// Fills the file system that holds `dir` to its last byte with a file of
// its own there, so that any later write fails as on a full disk.
void fill_up(const std::filesystem::path& dir);

// Moves the folder `from` (when there is one) to `to`, on another file
// system, and leaves a link to it in its place.
void move_behind_link(const std::filesystem::path& from, const std::filesystem::path& to);

inline constexpr const char* kNeedsMountText = "needs root to mount a small file system";

}  // namespace qm::test
