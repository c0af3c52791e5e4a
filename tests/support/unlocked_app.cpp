#include "support/unlocked_app.hpp"

#include <stdexcept>

#include "lib/args.hpp"
#include "store/vault_file.hpp"

namespace qm::test {
namespace fs = std::filesystem;

void RecordingSink::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    {
        std::lock_guard lk(m_);
        events_.emplace_back(std::string(event), payload);
    }
    if (on_event) on_event(event, payload);
}

std::vector<std::pair<std::string, nlohmann::ordered_json>> RecordingSink::events() const {
    std::lock_guard lk(m_);
    return events_;
}

UnlockedApp::UnlockedApp()
    : state(dir / "data", dir / "local" / "blobs", kTestKdf, clock),
      app(state, runtime, events, lib::complete_seams(nullptr), clock) {
    fs::create_directories(home());
    if (auto r = store::init_store(state.store); !r) throw std::runtime_error(r.error().diagnostic());
    vault = create_test_vault(state.store, half, "mot de passe de test");
    auto s = state.session.lock();
    s->store_half = half;
    s->config = vault.config;
    s->session_key = vault.master;
}

UnlockedApp::~UnlockedApp() { runtime.shutdown(); }

void UnlockedApp::lock() {
    auto s = state.session.lock();
    s->session_key.reset();
    s->config.reset();
    s->store_half.reset();
}

std::vector<store::IndexItem> UnlockedApp::index() {
    auto r = store::load_index(state.store.dir, half, vault.master);
    if (!r) throw std::runtime_error(r.error().diagnostic());
    return r.value();
}

std::vector<store::Entry> UnlockedApp::journal() {
    auto r = store::load_journal(state.store.dir, half, vault.master);
    if (!r) throw std::runtime_error(r.error().diagnostic());
    return r.value();
}

std::vector<std::string> UnlockedApp::blob_files() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(state.store.blobs_dir)) names.push_back(e.path().filename().string());
    return names;
}

lib::CommandResult UnlockedApp::call(lib::CommandResult (*body)(lib::App&, lib::Args&), nlohmann::json args) {
    lib::Args a("test", std::move(args));
    return body(app, a);
}

}  // namespace qm::test
