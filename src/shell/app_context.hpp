#pragma once
// The program's built-in configuration: identity, the one main window, the
// page's content-security policy, icons, updater settings, the embedded page
// and what the page may ask of the shell. Nothing here is read at run time.
#include <nlohmann/json.hpp>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/assets.hpp"

namespace qm::shell {

struct SemVer {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    double width = 0;
    double height = 0;
    double min_width = 0;
    double min_height = 0;
    bool centered = false;
    bool resizable = true;
    bool visible = true;
    bool decorated = true;
};

struct PackageInfo {
    std::string name;
    std::string version;
    SemVer semver;
    std::string description;
    std::string package_name;
    std::vector<std::string> authors;
};

struct Icon {
    std::string path;  // source image, relative to the repository
};

// What the page may ask of the shell besides the program's own commands.
struct PageGrant {
    std::string window_label;                // the only window whose page is answered
    std::string origin;                      // the only content that is answered
    std::vector<std::string> shell_calls;    // bridge message types allowed beside "invoke"
    std::vector<std::string> opener_scopes;  // address patterns ("*" = any remainder)
};

struct AppContext {
    std::string product_name;
    std::string identifier;
    WindowConfig main_window;
    std::string csp;
    std::vector<Icon> icons;
    nlohmann::json plugins;  // {"updater": {...}}
    PackageInfo package;
    std::span<const EmbeddedAsset> assets;
    std::vector<std::string> script_hashes;  // policy sources "'sha256-...'"
    PageGrant grant;

    // The policy served with documents: `csp` with the script hashes added
    // to the script sources.
    std::string document_policy() const;
};

inline constexpr std::string_view kVersion = "0.8.0";

AppContext build_app_context();

// Runs `fn` on a fresh thread with an 8 MiB stack and waits for it; fails
// with "unable to create thread with 8MiB stack" when the thread cannot start.
Status run_on_large_stack(const std::function<void()>& fn);

// True when `url` matches one of the opener patterns.
bool opener_allows(const PageGrant& grant, std::string_view url);

}  // namespace qm::shell
