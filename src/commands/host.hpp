#pragma once
// What a host (the desktop shell, the headless qm-invoke) sees of the core:
// start it, hand it commands and second-launch paths, receive its events,
// stop it. The host supplies the platform seams it owns (window-bound ones
// such as dialogs and notifications); the core falls back to headless seams
// for any it leaves empty.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/event_sink.hpp"
#include "common/result.hpp"

namespace qm::app {
struct HostSeams;  // app/host_seams.hpp: the platform seams a host may provide
}

namespace qm::commands {

struct CoreOptions {
    std::vector<std::string> argv;           // the process's arguments, argv[0] included
    bool test_kdf = false;                   // cheapest legal key-derivation cost (tests only)
    std::shared_ptr<app::EventSink> events;  // where "qm-*" events go
    std::shared_ptr<app::HostSeams> seams;   // may be null: headless seams
    nlohmann::json updater = nlohmann::json::object();  // the built-in update settings
};

class Core {
public:
    virtual ~Core() = default;
    // Runs a command by name. Inline commands answer before returning; task
    // commands answer later from a worker thread. `reply` is called exactly once.
    virtual void invoke(const std::string& cmd, const nlohmann::json& args, app::Reply reply) = 0;
    // A second launch handed these (already absolute, existing) paths over:
    // the core shows the main window (WindowSeam), queues them and emits
    // "qm-paths-pending" when there is at least one.
    virtual void on_second_instance(const std::vector<std::string>& paths) = 0;
    // The set-up hook, once, on the host's main thread as its loop starts, in
    // this order: wipes the temporary folder, runs `window_steps` (the
    // host's tray, hidden start and close handler), applies the disguise
    // (which also makes the file managers' entries match their record),
    // starts the idle-lock and guard threads and stores the panic hotkey's
    // start text; the host then starts its hotkey thread. A failure of
    // `window_steps`, or a thread that cannot start, stops the start: its
    // text is returned.
    virtual Status setup(const std::function<Status()>& window_steps) = 0;
    // Exit steps: zero the secrets, wipe the temporary folder. Idempotent.
    virtual void shutdown() = 0;

    // Locks the session with a French reason for the journal: "Zone de
    // notification" (tray), "Fermeture de la fenêtre" (window close).
    virtual void lock_session(const std::string& reason) = 0;

    // What closing the main window does, from the settings in force: with
    // close_to_tray the host keeps the window and hides it; then, with
    // lock_on_close, it calls lock_session("Fermeture de la fenêtre").
    struct CloseBehaviour {
        bool close_to_tray = true;
        bool lock_on_close = true;
    };
    virtual CloseBehaviour close_behaviour() = 0;
};

// Builds the shared state and the dispatcher (start-up steps that need no
// window). The core holds its data folder for its whole life: while another
// program holds it, the start fails with store::kAlreadyOpenText and no file
// of the folder is read.
Result<std::unique_ptr<Core>, std::string> start_core(CoreOptions options);

}  // namespace qm::commands
