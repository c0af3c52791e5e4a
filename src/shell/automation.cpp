// The test build's automation (see automation.hpp); built only with
// QM_AUTOMATION=ON.
#include "shell/automation.hpp"

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "shell/launch_args.hpp"
#include "shell/shell.hpp"

namespace qm::shell {

namespace {

// With QM_E2E_DIALOGS naming a file, each dialog takes the next line of it as
// its answer (a path, several separated by tabs, or an empty line for a
// cancelled dialog) instead of showing anything.
class ScriptedDialogs final : public app::DialogSeam {
public:
    explicit ScriptedDialogs(std::string file) : file_(std::move(file)) {}
    std::optional<std::string> pick_folder(const std::string&) override { return first(next()); }
    std::vector<std::string> pick_files(const std::string&, const std::vector<app::FileFilter>&, bool) override {
        return next();
    }
    std::optional<std::string> save_file(const std::string&, const std::string&,
                                         const std::vector<app::FileFilter>&) override {
        return first(next());
    }

private:
    static std::optional<std::string> first(const std::vector<std::string>& v) {
        return v.empty() ? std::nullopt : std::optional(v.front());
    }
    std::vector<std::string> next() {
        std::lock_guard lock(mutex_);
        std::ifstream in(file_);
        std::string line, rest, l;
        if (!std::getline(in, line)) return {};
        while (std::getline(in, l)) rest += l + "\n";
        in.close();
        std::ofstream(file_, std::ios::trunc) << rest;
        std::vector<std::string> paths;
        std::istringstream parts(line);
        for (std::string p; std::getline(parts, p, '\t');) {
            if (!p.empty()) paths.push_back(p);
        }
        return paths;
    }
    std::string file_;
    std::mutex mutex_;
};

void reply_json(WebKitScriptMessageReply* reply, JSCContext* js, const nlohmann::json& value) {
    JSCValue* v = jsc_value_new_from_json(js, value.dump().c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
}

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    // A hidden start stays hidden until the tray opens the window.
    if (!shell.minimized) show_main_window(shell);
    return shell.view;
}

void on_session_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell.ctx.product_name.c_str());
    webkit_application_info_set_version(info, shell.ctx.package.semver.major, shell.ctx.package.semver.minor,
                                        shell.ctx.package.semver.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), data);
}

class ShellAutomation final : public Automation {
public:
    explicit ShellAutomation(Shell& shell) : shell_(shell) {}

    void allow(WebKitWebContext* web) override {
        webkit_web_context_set_automation_allowed(web, TRUE);
        g_signal_connect(web, "automation-started", G_CALLBACK(on_session_started), &shell_);
    }

    // {type: "e2e-release"} lets the held answers go; {type: "e2e-tray", id}
    // activates the tray menu's entry, {type: "e2e-close"} asks to close the
    // main window as its close button does, {type: "e2e-window"} tells
    // whether the main window is shown, whether it keeps out of the taskbar,
    // its icon name, and the tray's title and icon.
    bool answer_message(const nlohmann::json& message, WebKitScriptMessageReply* reply, JSCContext* js) override {
        if (!message.is_object()) return false;
        const std::string type = message.value("type", "");
        if (type == "e2e-release") {
            holding_ = false;
            for (auto& answer : held_) answer();
            held_.clear();
            reply_json(reply, js, nullptr);
            return true;
        }
        if (type == "e2e-tray") {
            auto it = shell_.tray_items.find(message.value("id", ""));
            if (it == shell_.tray_items.end()) {
                webkit_script_message_reply_return_error_message(reply, "entrée inconnue");
                return true;
            }
            reply_json(reply, js, nullptr);
            gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
            return true;
        }
        if (type == "e2e-close") {
            reply_json(reply, js, nullptr);
            if (shell_.window) gtk_window_close(GTK_WINDOW(shell_.window));
            return true;
        }
        if (type == "e2e-window") {
            GtkWidget* window = shell_.window;
            AppIndicator* tray = shell_.indicator;
            const char* tray_title = tray ? app_indicator_get_title(tray) : nullptr;
            const char* tray_icon = tray ? app_indicator_get_icon(tray) : nullptr;
            const char* icon = window ? gtk_window_get_icon_name(GTK_WINDOW(window)) : nullptr;
            reply_json(reply, js,
                       {{"visible", window && gtk_widget_get_visible(window)},
                        {"skipTaskbar", window && gtk_window_get_skip_taskbar_hint(GTK_WINDOW(window))},
                        {"iconName", icon ? icon : ""},
                        {"trayTitle", tray_title ? tray_title : ""},
                        {"trayIcon", tray_icon ? tray_icon : ""}});
            return true;
        }
        return false;
    }

    // With QM_E2E_HOLD_STATUS set, answers to `status` wait for "e2e-release",
    // so that the page can be seen as it is before its first status arrives.
    void deliver(const std::string& cmd, std::function<void()> answer) override {
        if (cmd == "status" && holding_) {
            held_.push_back(std::move(answer));
            return;
        }
        answer();
    }

    void replace_seams(app::HostSeams& seams) override {
        if (const char* script = g_getenv("QM_E2E_DIALOGS"); script && *script) {
            seams.dialogs = std::make_shared<ScriptedDialogs>(script);
        }
    }

private:
    Shell& shell_;
    // Both touched on the GTK thread only.
    bool holding_ = g_getenv("QM_E2E_HOLD_STATUS") != nullptr;
    std::vector<std::function<void()>> held_;
};

}  // namespace

std::unique_ptr<Automation> start_automation(Shell& shell) {
    if (!has_flag(shell.argv, "--automation")) return nullptr;
    return std::make_unique<ShellAutomation>(shell);
}

}  // namespace qm::shell
