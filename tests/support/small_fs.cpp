#include "support/small_fs.hpp"

#include <sys/mount.h>

#include <string>

namespace qm::test {

SmallFs::SmallFs(const std::filesystem::path& at, std::size_t bytes) : at_(at) {
    std::filesystem::create_directories(at);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFs::~SmallFs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

}  // namespace qm::test
