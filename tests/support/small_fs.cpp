/*
 * Test fixtures that change the file system under a folder: a size-limited tmpfs and a read-only
 * bind, each mounted in its constructor and lazily detached in its destructor only if the mount
 * succeeded, plus helpers that fill a file system and move a folder behind a link.
 */
#include "support/small_fs.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace qm::test {

SmallFs::SmallFs(const std::filesystem::path& at, std::size_t bytes) : at_(at) {
    std::filesystem::create_directories(at);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    // mounted_ holds only the mount's result; a failure, for example without root, leaves the
    // folder as it was.
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFs::~SmallFs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

ReadOnlyBind::ReadOnlyBind(const std::filesystem::path& at) : at_(at) {
    if (::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    // A bind mount takes its flags only when remounted.
    if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ::umount2(at.c_str(), MNT_DETACH);
        return;
    }
    mounted_ = true;
}

ReadOnlyBind::~ReadOnlyBind() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

void fill_up(const std::filesystem::path& dir) {
    const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    static const char block[4096] = {};
    // Writes 4096-byte blocks until one is short or fails, then halves the size down to 1 so the
    // last bytes fill too: with 1000 bytes left, blocks of 512, 256, 128, 64, 32 and 8 are
    // written.
    for (std::size_t size = sizeof block; size > 0; size /= 2)
        while (::write(fd, block, size) == static_cast<ssize_t>(size)) {
        }
    ::close(fd);
}

void move_behind_link(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to);
    if (std::filesystem::exists(from)) {
        std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
        std::filesystem::remove_all(from);
    }
    // Afterwards `from` is a link to `to`, whether or not it existed before.
    std::filesystem::create_directory_symlink(to, from);
}

}  // namespace qm::test
