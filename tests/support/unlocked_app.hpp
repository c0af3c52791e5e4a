#pragma once
// An open test vault with the application handle around it, recording the
// events it emits.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/app.hpp"
#include "lib/args.hpp"
#include "lib/runtime.hpp"
#include "support/open_vault.hpp"
#include "support/scripted_dialogs.hpp"

namespace qm::test {

class RecordingSink final : public lib::EventSink {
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
    ~UnlockedApp();

    static constexpr int half = 0;
    lib::Runtime runtime{2};
    std::shared_ptr<RecordingSink> events = std::make_shared<RecordingSink>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    lib::App app;
    std::optional<std::string> saved_runtime_dir;

    std::filesystem::path home() const { return dir / "home"; }  // the user's files
    // The temporary work folder, pointed into this test's own folder (each
    // test runs in its own process) so that no other test's wipe reaches it.
    std::filesystem::path temp_work() const;
    std::vector<std::string> blob_files() const;
    lib::CommandResult call(lib::CommandResult (*body)(lib::App&, lib::Args&), nlohmann::json args);
};

}  // namespace qm::test
