#pragma once
// The core as a host starts it: shared state, runtime, dispatcher and the
// background threads that need no window.
#include <memory>
#include <thread>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "commands/host.hpp"
#include "guard/guard.hpp"
#include "store/lock_file.hpp"
#include "store/paths.hpp"

namespace qm::commands {

class CoreImpl final : public Core {
public:
    CoreImpl(std::shared_ptr<store::DataFolderClaim> folder, std::unique_ptr<app::AppState> state, store::Paths paths,
             std::shared_ptr<app::EventSink> events, app::HostSeams seams, app::BuiltIn built_in = {});
    ~CoreImpl() override;

    void invoke(const std::string& cmd, const nlohmann::json& args, app::Reply reply) override;
    void on_second_instance(const std::vector<std::string>& paths) override;
    Status setup(const std::function<Status()>& window_steps) override;
    void shutdown() override;
    void lock_session(const std::string& reason) override;
    CloseBehaviour close_behaviour() override;

    app::App& app() { return app_; }
    app::AppState& state() { return *state_; }

private:
    // Also the store's, which takes it for this program before a write;
    // let go last, once the exit steps are done.
    std::shared_ptr<store::DataFolderClaim> folder_;
    std::unique_ptr<app::AppState> state_;
    app::Runtime runtime_;
    app::App app_;
    std::jthread idle_;
    std::jthread guard_;
    std::once_flag shutdown_once_;
};

// Start-up steps that need no window: folders, the data folder's claim,
// device-key home, the store, the older "vault.json" record, the start-up
// paths, the state.
Result<std::unique_ptr<CoreImpl>, std::string> start_core_with(CoreOptions options, const store::Paths& paths,
                                                               const platform::Clock& clock);

// Exit steps: the session key, the pending step, set-up, passwords, TOTP
// secret and recovery key are zeroed; the temporary folder is wiped.
void exit_steps(app::App& app);

}  // namespace qm::commands
