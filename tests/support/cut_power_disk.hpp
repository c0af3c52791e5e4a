#pragma once
// A small ext4 file system in an image file, mounted over a folder through a
// loop device for the life of the object, whose disk can be copied as a
// power cut would leave it: whatever the kernel still holds in memory (not
// yet written to the device) is missing from the copy. Mounting needs root
// (as in CI); elsewhere `mounted()` is false and the test skips.
#include <cstddef>
#include <filesystem>

namespace qm::test {

class CutPowerDisk {
public:
    // `image` and `at` are created; `at` is where the file system is seen.
    CutPowerDisk(const std::filesystem::path& image, const std::filesystem::path& at, std::size_t bytes);
    ~CutPowerDisk();
    CutPowerDisk(const CutPowerDisk&) = delete;
    CutPowerDisk& operator=(const CutPowerDisk&) = delete;

    bool mounted() const { return mounted_; }

    // The disk as it is now, copied into `copy` and mounted over `at` (the
    // journal replayed, as at the next start); unmounted with this object.
    bool cut_power(const std::filesystem::path& copy, const std::filesystem::path& at);

    // The file system stops at once, as on a disk that fails: every later
    // write or flush on it answers an input/output error. Nothing it held
    // in memory reaches the disk.
    bool shut_down() const;

private:
    std::filesystem::path image_, at_, after_;
    bool mounted_ = false;
};

}  // namespace qm::test
