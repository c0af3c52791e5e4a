#pragma once
// Installs an update on Linux: the verified package is the new executable,
// written beside the running one and renamed over it, so the next start runs
// the new version and a failure leaves the old one in place.
#include <filesystem>

#include "platform/installer.hpp"

namespace qm::platform {

class ExecutableInstaller final : public Installer {
public:
    // `target` is the program's file (as it was when the program started).
    explicit ExecutableInstaller(std::filesystem::path target) : target_(std::move(target)) {}
    Status install(const std::filesystem::path& package) override;

private:
    std::filesystem::path target_;
};

}  // namespace qm::platform
