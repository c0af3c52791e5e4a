#include "commands/core.hpp"

#include <iterator>
#include <mutex>
#include <system_error>

#include "app/current_settings.hpp"
#include "applock/holds.hpp"
#include "auth/lock.hpp"
#include "auth/migrate.hpp"
#include "commands/dispatcher.hpp"
#include "commands/startup.hpp"
#include "common/os_error.hpp"
#include "disguise/appearance.hpp"
#include "guard/guard.hpp"
#include "items/blob.hpp"
#include "ops/wipe.hpp"
#include "panic/hotkey.hpp"
#include "store/kept_file.hpp"
#include "store/user_bound.hpp"
#include "vault/config.hpp"

namespace qm::commands {

CoreImpl::CoreImpl(std::shared_ptr<store::DataFolderClaim> folder, std::unique_ptr<app::AppState> state, store::Paths paths,
                   std::shared_ptr<app::EventSink> events, app::HostSeams seams, app::BuiltIn built_in)
    : folder_(std::move(folder)),
      state_(std::move(state)),
      runtime_(4),
      app_(*state_, runtime_, std::move(events), std::move(seams), state_->clock, std::move(paths),
           std::move(built_in)) {}

CoreImpl::~CoreImpl() { shutdown(); }

void CoreImpl::invoke(const std::string& cmd, const nlohmann::json& args, app::Reply reply) {
    if (!invoke_handler(app_, command_table(), cmd, args, reply)) reply(Err{command_not_found(cmd)});
}

void CoreImpl::on_second_instance(const std::vector<std::string>& paths) {
    app_.seams().window->show_main_window();
    if (queue_pending_paths(app_, paths)) app_.emit("qm-paths-pending", nullptr);
}

void CoreImpl::lock_session(const std::string& reason) { auth::lock_session(app_, reason); }

Core::CloseBehaviour CoreImpl::close_behaviour() {
    const vault::AppSettings s = app::current_settings(*state_);
    return CloseBehaviour{s.close_to_tray, s.lock_on_close};
}

Status CoreImpl::setup(const std::function<Status()>& window_steps) {
    if (idle_.joinable()) return {};
    ops::wipe_temp_work_dir(app_.paths().temp_work);
    items::remove_stale_blob_temps(state_->store.blobs_dir);
    if (auto s = window_steps(); !s) return s;
    disguise::reapply_disguise(app_);
    // Before the guard runs, so that it never meets them still frozen by a run that was killed.
    applock::resume_after_restart(app_);
    try {
        idle_ = std::jthread([this](std::stop_token stop) { auth::idle_lock_watcher(app_, stop); });
        guard_ = std::jthread([this](std::stop_token stop) { guard::Guard(app_).run(stop); });
    } catch (const std::system_error& e) {
        return Err_text(std::string("impossible de démarrer un fil de surveillance : ") + os_error_text(e.code()));
    }
    // The host starts the hotkey thread ("qm-hotkey") once this returns.
    panic::set_panic_hotkey(panic::kDefaultPanicHotkey);
    return {};
}

void CoreImpl::shutdown() {
    std::call_once(shutdown_once_, [this] {
        for (std::jthread* t : {&guard_, &idle_}) {
            if (!t->joinable()) continue;
            t->request_stop();
            t->join();
        }
        // Running commands finish first, so none reinstalls a key afterwards.
        runtime_.shutdown();
        exit_steps(app_);
    });
}

void exit_steps(app::App& app) {
    app::AppState& st = app.state();
    // The vault file as this program left it, without a journal entry:
    // nothing is journalled at exit.
    store::close_kept_vault_file(st.store);
    {
        auto guard = st.session.lock();
        app::Session& s = *guard;
        if (s.session_key) s.session_key->wipe();
        s.session_key.reset();
        s.pending_step.clear();
        s.pending_totp_secret.reset();
        auth::clear_pending_setup(s);
        s.pending_recovery.reset();
        s.pending_password.reset();
        s.pending_new_password.reset();
    }
    // Nobody would be left to wake them.
    applock::thaw_all_app_locks(app);
    if (!app.paths().temp_work.empty()) ops::wipe_temp_work_dir(app.paths().temp_work);
}

Result<std::unique_ptr<CoreImpl>, std::string> start_core_with(CoreOptions options, const store::Paths& paths,
                                                               const platform::Clock& clock) {
    std::error_code ec;
    std::filesystem::create_directories(paths.data, ec);
    // Before anything of the folder is read: another program's vault file
    // is not this one's to open, nor its device key or state files. A folder
    // nothing can write comes without a claim, or shared: its items still
    // list, and its first write takes the folder for this program.
    auto claimed = store::claim_data_folder(paths.data);
    if (!claimed) return Err{std::move(claimed).error()};
    auto folder = std::make_shared<store::DataFolderClaim>(std::move(claimed).value());
    store::set_device_key_folder(paths.data);
    store::clear_device_key_cache();
    const crypto::KdfParams kdf = options.test_kdf ? crypto::kTestKdf : vault::kStoreKdf;
    auto state = std::make_unique<app::AppState>(paths.data, paths.blobs(), kdf, clock);
    state->store.folder = folder;
    *state->last_activity.lock() = clock.now_mono();
    {
        auto s = state->session.lock();
        auto legacy = auth::read_legacy_vault(paths.data);
        s->config = std::move(legacy.config);
        s->legacy = s->config.has_value();
        s->legacy_refusal = std::move(legacy.refusal);
    }
    const std::vector<std::string> startup_paths = startup_path_args(options.argv);
    app::BuiltIn built_in;
    built_in.updater = std::move(options.updater);
    auto core = std::make_unique<CoreImpl>(folder, std::move(state), paths, std::move(options.events),
                                           app::complete_seams(options.seams), std::move(built_in));
    (void)queue_pending_paths(core->app(), startup_paths);
    return core;
}

Result<std::unique_ptr<Core>, std::string> start_core(CoreOptions options) {
    auto paths = store::Paths::from_environment();
    if (!paths) return Err{std::move(paths).error()};
    auto core = start_core_with(std::move(options), *paths, platform::system_clock());
    if (!core) return Err{std::move(core).error()};
    return std::unique_ptr<Core>(std::move(core).value());
}

}  // namespace qm::commands
