#include "shell/autostart.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace qm::shell {

namespace fs = std::filesystem;

std::string autostart_exec_line(const std::string& exe) {
    // Inside the quotes of an Exec argument ", `, $ and \ take a backslash;
    // the entry's own string escaping then doubles every backslash, and a
    // literal % is written %% (field codes).
    std::string quoted = "\"";
    for (char c : exe) {
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '\\') quoted += "\\\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += "\"";
    return quoted + " --minimized";
}

XdgAutostart::XdgAutostart(fs::path config_home, std::string exe)
    : entry_(std::move(config_home) / "autostart" / "quillmere.desktop"), exe_(std::move(exe)) {}

std::shared_ptr<XdgAutostart> XdgAutostart::from_environment() {
    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        config = fs::path(home) / ".config";
    }
    std::error_code ec;
    std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
    return std::make_shared<XdgAutostart>(config, exe);
}

bool XdgAutostart::enabled() {
    std::ifstream in(entry_);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

Status XdgAutostart::set_enabled(bool on) {
    std::error_code ec;
    if (!on) {
        fs::remove(entry_, ec);
        if (ec) return Err_text("impossible de retirer le démarrage automatique : " + ec.message());
        return {};
    }
    if (exe_.empty() || exe_.find_first_of("\r\n") != std::string::npos) return Err_text("impossible de trouver le programme pour le démarrage automatique");
    fs::create_directories(entry_.parent_path(), ec);
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Quillmere\n"
         << "Exec=" << autostart_exec_line(exe_) << "\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    const fs::path tmp = entry_.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text.str();
        out.flush();
        if (!out) {
            fs::remove(tmp, ec);
            return Err_text("impossible d'écrire le démarrage automatique");
        }
    }
    fs::rename(tmp, entry_, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return Err_text("impossible d'écrire le démarrage automatique");
    }
    return {};
}

}  // namespace qm::shell
