#pragma once
// An open test vault with the application handle around it, recording the
// events it emits.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/runtime.hpp"
#include "commands/args.hpp"
#include "support/open_vault.hpp"
#include "support/recording_host.hpp"
#include "support/scripted_dialogs.hpp"

namespace qm::test {

class RecordingSink final : public app::EventSink {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events() const;
    // Runs on every event, on the emitting thread.
    std::function<void(std::string_view, const nlohmann::ordered_json&)> on_event;

private:
    mutable std::mutex m_;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

struct UnlockedApp : OpenVault {
    UnlockedApp();
    // With these seams (the recording opener, window and notifications and
    // the file-manager entries fill empty ones) and built-in configuration.
    explicit UnlockedApp(app::HostSeams seams, app::BuiltIn built_in = {});
    ~UnlockedApp();

    static constexpr int half = 0;
    app::Runtime runtime{2};
    std::shared_ptr<RecordingSink> events = std::make_shared<RecordingSink>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    std::shared_ptr<RecordingNotifications> notifications = std::make_shared<RecordingNotifications>();
    // Both file-manager entries in place.
    std::shared_ptr<platform::MemoryFileManagerEntries> menu_entries = test::menu_entries({"files", "folders"});
    app::App app;

    std::filesystem::path home() const { return dir / "home"; }  // the user's files
    // The application's temporary work folder, inside the test's folder.
    std::filesystem::path temp_work() const { return dir / "run" / "Quillmere"; }
    std::vector<std::string> blob_files() const;
    app::CommandResult call(app::CommandResult (*body)(app::App&, commands::Args&), nlohmann::json args);
};

}  // namespace qm::test
