#include "support/cut_power_disk.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace qm::test {
namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The journal's own commit every few seconds would hide a flush the
// program left out: the disk holds only what was flushed.
bool mount_image(const fs::path& image, const fs::path& at) {
    fs::create_directories(at);
    return run("mount -t ext4 -o loop,commit=600 " + quoted(image) + " " + quoted(at));
}

}  // namespace

CutPowerDisk::CutPowerDisk(const fs::path& image, const fs::path& at, std::size_t bytes) : image_(image), at_(at) {
    {
        std::ofstream(image, std::ios::binary | std::ios::trunc);
    }
    std::error_code ec;
    fs::resize_file(image, bytes, ec);
    // No lazy initialisation: the kernel would write in the background.
    mounted_ = !ec && run("mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 " + quoted(image)) &&
               mount_image(image, at);
}

CutPowerDisk::~CutPowerDisk() {
    if (!after_.empty()) run("umount -d " + quoted(after_));
    if (mounted_) run("umount -d " + quoted(at_));
}

bool CutPowerDisk::cut_power(const fs::path& copy, const fs::path& at) {
    if (!mounted_) return false;
    // Read through the image's own page cache: exactly what the loop device
    // has written to it, nothing of what the mounted file system still holds.
    {
        std::ifstream in(image_, std::ios::binary);
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        if (!in || !out) return false;
    }
    if (!mount_image(copy, at)) return false;
    after_ = at;
    return true;
}

bool CutPowerDisk::shut_down() const {
    if (!mounted_) return false;
    const int fd = ::open(at_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // The file systems' shutdown request (FS_IOC_SHUTDOWN), without a flush
    // of the journal first.
    std::uint32_t flags = 2;
    const bool done = ::ioctl(fd, _IOR('X', 125, std::uint32_t), &flags) == 0;
    ::close(fd);
    return done;
}

}  // namespace qm::test
