#pragma once
// Installing a verified update. On Linux (linux/exe_installer) the package is
// the new executable, put in place of the running one.
#include <filesystem>

#include "common/result.hpp"

namespace qm::platform {

// Hands a downloaded, verified update to the system and makes it the
// program that starts next.
class Installer {
public:
    virtual ~Installer() = default;
    virtual Status install(const std::filesystem::path& package) = 0;
};

}  // namespace qm::platform
