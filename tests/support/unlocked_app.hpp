#pragma once
// An App over an unlocked test vault in a temporary data folder, with the
// events it emits recorded.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/app.hpp"
#include "lib/args.hpp"
#include "lib/app_state.hpp"
#include "lib/runtime.hpp"
#include "store/index.hpp"
#include "store/journal.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_fixture.hpp"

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

struct UnlockedApp {
    UnlockedApp();
    ~UnlockedApp();

    TempDir dir;  // holds "data", "local/blobs" and "home" (the user's files)
    platform::ManualClock clock{1'750'000'000};
    AppState state;
    lib::Runtime runtime{2};
    std::shared_ptr<RecordingSink> events = std::make_shared<RecordingSink>();
    lib::App app;
    TestVault vault;
    int half = 0;

    std::filesystem::path home() const { return dir / "home"; }
    void lock();  // what lock_session does to the session, without its other steps
    std::vector<store::IndexItem> index();
    std::vector<store::Entry> journal();
    std::vector<std::string> blob_files() const;
    lib::CommandResult call(lib::CommandResult (*body)(lib::App&, lib::Args&), nlohmann::json args);
};

}  // namespace qm::test
