#include <atomic>

#include "app/host_seams.hpp"

namespace qm::app {
namespace {

class HeadlessDialogs final : public DialogSeam {
public:
    // No folder, the same answer as a cancelled dialog.
    std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }
    std::vector<std::string> pick_files(const std::string&, const std::vector<FileFilter>&, bool) override {
        return {};
    }
    std::optional<std::string> save_file(const std::string&, const std::string&,
                                         const std::vector<FileFilter>&) override {
        return std::nullopt;
    }
};

// With no desktop there is nobody to show anything to: opening, revealing and
// notifying succeed without effect.
class HeadlessOpener final : public OpenerSeam {
public:
    Status open_path(const std::string&) override { return {}; }
    Status open_url(const std::string&) override { return {}; }
    Status reveal(const std::string&) override { return {}; }
};

class HeadlessNotifications final : public NotificationSeam {
public:
    Status notify(const std::string&, const std::string&) override { return {}; }
};

// Nobody is there to confirm: no device, and any prompt ends as cancelled.
class HeadlessConsent final : public ConsentSeam {
public:
    // The platform enum goes back as its integer value, the form this seam's Result carries.
    Result<int, std::string> check_availability() override {
        return static_cast<int>(platform::PresenceAvailability::DeviceNotPresent);
    }
    Result<int, std::string> request_verification(std::optional<platform::WindowHandle>,
                                                  const std::string&) override {
        return static_cast<int>(platform::PresenceResult::Canceled);
    }
};

class HeadlessWindow final : public WindowSeam {
public:
    void show_main_window() override {}
    void set_title(const std::string&) override {}
    void set_tray_tooltip(const std::string&) override {}
    void set_skip_taskbar(bool) override {}
};

class HeadlessAutostart final : public AutostartSeam {
public:
    // The flag is atomic, so a read and a write from different threads do not race; it is lost
    // when the process ends.
    bool enabled() override { return on_.load(); }
    Status set_enabled(bool on) override {
        on_ = on;
        return {};
    }

private:
    std::atomic<bool> on_{false};
};

// Headless hosts never reach the network: an update check says why.
class HeadlessHttp final : public platform::HttpClient {
public:
    Result<platform::HttpResponse, std::string> get(const platform::HttpRequest&) override {
        return Err_text("aucun accès au réseau dans cet hôte");
    }
};

class HeadlessInstaller final : public platform::Installer {
public:
    Status install(const std::filesystem::path&) override { return Err_text("installation impossible dans cet hôte"); }
};

class HeadlessLifecycle final : public LifecycleSeam {
public:
    void restart() override {}
};

template <class T, class Headless>
void fill(std::shared_ptr<T>& slot) {
    if (!slot) slot = std::make_shared<Headless>();
}

}  // namespace

HostSeams complete_seams(const std::shared_ptr<HostSeams>& given) {
    HostSeams s = given ? *given : HostSeams{};
    fill<DialogSeam, HeadlessDialogs>(s.dialogs);
    fill<OpenerSeam, HeadlessOpener>(s.opener);
    fill<NotificationSeam, HeadlessNotifications>(s.notifications);
    fill<ConsentSeam, HeadlessConsent>(s.consent);
    fill<WindowSeam, HeadlessWindow>(s.window);
    fill<AutostartSeam, HeadlessAutostart>(s.autostart);
    fill<platform::FileManagerEntries, platform::MemoryFileManagerEntries>(s.file_manager_entries);
    fill<platform::HttpClient, HeadlessHttp>(s.http);
    fill<platform::Installer, HeadlessInstaller>(s.installer);
    fill<LifecycleSeam, HeadlessLifecycle>(s.lifecycle);
    // The camera needs no window: every host gets the one its environment names.
    if (!s.camera) s.camera = platform::environment_camera();
    return s;
}

}  // namespace qm::app
