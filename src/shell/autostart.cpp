/*
 * Keeps a desktop autostart entry under the user's config directory. from_environment fixes that
 * directory and the program path once. enabled reads the entry, and set_enabled writes or deletes
 * it.
 */
#include "shell/autostart.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/os_error.hpp"
#include "platform/executable.hpp"
#include "platform/linux/desktop_files.hpp"

namespace qm::shell {

namespace fs = std::filesystem;

std::string autostart_exec_line(const std::string& exe) {
    return platform::desktop_exec_argument(exe) + " --minimized";
}

XdgAutostart::XdgAutostart(fs::path config_home, std::string exe)
    : entry_(std::move(config_home) / "autostart" / "quillmere.desktop"), exe_(std::move(exe)) {}

std::shared_ptr<XdgAutostart> XdgAutostart::from_environment() {
    fs::path config;
    // A relative XDG_CONFIG_HOME is ignored; with neither variable usable, config stays empty and
    // the entry path ends up relative to the working directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        config = fs::path(home) / ".config";
    }
    return std::make_shared<XdgAutostart>(config, platform::executable_path().value_or(""));
}

bool XdgAutostart::enabled() {
    std::ifstream in(entry_);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // The entry counts as enabled when it exists and no line exactly disables it; a line with
        // spaces around "=" or other casing is not recognized.
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

Status XdgAutostart::set_enabled(bool on) {
    std::error_code ec;
    if (!on) {
        // fs::remove reports no error when the file is already absent, so turning off an entry
        // that is already off succeeds.
        fs::remove(entry_, ec);
        if (ec) return Err_text("impossible de retirer le démarrage automatique : " + os_error_text(ec));
        return {};
    }
    // A line break in the path would split the Exec= line into further entry lines, so such a path
    // is refused, like a missing one.
    if (exe_.empty() || exe_.find_first_of("\r\n") != std::string::npos) return Err_text("impossible de trouver le programme pour le démarrage automatique");
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Quillmere\n"
         << "Exec=" << autostart_exec_line(exe_) << "\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    return platform::replace_file(entry_, text.str(), 0644);
}

}  // namespace qm::shell
