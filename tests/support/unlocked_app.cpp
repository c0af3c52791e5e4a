/*
 * Implements the recording event sink and the test application fixture, which builds the App from
 * the open vault's state, its own runtime, sink and clock, and recording host seams.
 */
#include "support/unlocked_app.hpp"

namespace qm::test {
namespace fs = std::filesystem;

void RecordingSink::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    {
        std::lock_guard lk(m_);
        events_.emplace_back(std::string(event), payload);
    }
    // on_event runs after the lock is released, so a callback may call events() without
    // deadlocking.
    if (on_event) on_event(event, payload);
}

std::vector<std::pair<std::string, nlohmann::ordered_json>> RecordingSink::events() const {
    std::lock_guard lk(m_);
    return events_;
}

namespace {
app::HostSeams with_recorders(app::HostSeams seams, const UnlockedApp& u) {
    if (!seams.opener) seams.opener = u.opener;
    if (!seams.window) seams.window = u.window;
    if (!seams.notifications) seams.notifications = u.notifications;
    if (!seams.file_manager_entries) seams.file_manager_entries = u.menu_entries;
    // Seams the caller set are kept; only empty ones get this fixture's recorders before
    // complete_seams runs.
    return app::complete_seams(std::make_shared<app::HostSeams>(std::move(seams)));
}
}  // namespace

UnlockedApp::UnlockedApp() : UnlockedApp(app::HostSeams{}) {}

// app is the last member, so runtime, events and the recorders that with_recorders reads are
// already built when it is constructed.
UnlockedApp::UnlockedApp(app::HostSeams seams, app::BuiltIn built_in)
    : app(*state, runtime, events, with_recorders(std::move(seams), *this), clock,
          store::Paths{state->data_dir, state->store.blobs_dir.parent_path(), temp_work()}, std::move(built_in)) {
    fs::create_directories(home());
}

// The runtime is shut down before any member is destroyed, while app still exists.
UnlockedApp::~UnlockedApp() { runtime.shutdown(); }

std::vector<std::string> UnlockedApp::blob_files() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(state->store.blobs_dir)) names.push_back(e.path().filename().string());
    return names;
}

app::CommandResult UnlockedApp::call(app::CommandResult (*body)(app::App&, commands::Args&), nlohmann::json args) {
    commands::Args a("test", std::move(args));
    return body(app, a);
}

}  // namespace qm::test
