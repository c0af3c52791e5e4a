#pragma once
// Start at login through an XDG autostart entry that launches the program
// with "--minimized".
#include <filesystem>
#include <string>

#include "app/host_seams.hpp"

namespace qm::shell {

// The Exec= value for `exe` followed by "--minimized", quoted and escaped
// as the desktop-entry format requires.
std::string autostart_exec_line(const std::string& exe);

class XdgAutostart final : public app::AutostartSeam {
public:
    // `config_home` is $XDG_CONFIG_HOME (or ~/.config); `exe` the program.
    XdgAutostart(std::filesystem::path config_home, std::string exe);
    // From the environment and /proc/self/exe.
    static std::shared_ptr<XdgAutostart> from_environment();

    bool enabled() override;
    Status set_enabled(bool on) override;
    const std::filesystem::path& entry_path() const { return entry_; }

private:
    std::filesystem::path entry_;
    std::string exe_;
};

}  // namespace qm::shell
