/*
 * Gives core-level tests a command layer started in-process on a temporary folder, plus helpers
 * that call commands and wait for their answers. start must run first: it lays the store paths out
 * under dir, passes the dialogs seam and the clock to start_core_with, and keeps the resulting
 * Core. Every helper then goes through call_core. The vault helpers chain setup_begin and
 * setup_confirm, and journal reads the open vault's journal straight from its files.
 */
#include "support/core_fixture.hpp"

#include <future>

#include "app/app_state.hpp"
#include "app/host_seams.hpp"

namespace qm::test {

// The test KDF flag is set only when kdf equals crypto::kTestKdf.
void CoreFixture::start(crypto::KdfParams kdf) {
    std::filesystem::create_directories(dir / "run");
    store::Paths paths{dir / "data", dir / "local", dir / "run" / "Quillmere"};
    auto seams = std::make_shared<app::HostSeams>();
    seams->dialogs = dialogs;
    commands::CoreOptions options{{"quillmere"}, kdf == crypto::kTestKdf, nullptr, seams};
    // On failure the ASSERT returns from start and core stays unset.
    auto c = commands::start_core_with(std::move(options), paths, clock);
    ASSERT_TRUE(c.ok()) << c.error();
    core = std::move(c).value();
}

// invoke answers through a callback. The promise turns that into a blocking call, so the callback
// must run exactly once: never, and get() waits for ever; twice, and set_value throws.
app::CommandResult call_core(commands::Core& core, const std::string& cmd, const nlohmann::json& args) {
    std::promise<app::CommandResult> p;
    auto f = p.get_future();
    core.invoke(cmd, args, [&p](app::CommandResult r) { p.set_value(std::move(r)); });
    return f.get();
}

app::CommandResult CoreFixture::call(const std::string& cmd, const nlohmann::json& args) {
    return call_core(*core, cmd, args);
}

std::string CoreFixture::error_of(const std::string& cmd, const nlohmann::json& args) {
    auto r = call(cmd, args);
    EXPECT_FALSE(r.ok()) << cmd << " answered " << (r.ok() ? r.value().dump() : "");
    return r.ok() ? std::string() : r.error();
}

// Assumes status succeeds: value() on an error result is not guarded here.
bool CoreFixture::unlocked() { return call("status").value()["unlocked"].get<bool>(); }

std::uint32_t CoreFixture::failures() { return call("status").value()["failures"].get<std::uint32_t>(); }

// A failed step is recorded with ADD_FAILURE and the test goes on. The key is returned even when
// confirm failed.
std::string CoreFixture::create_vault(const char* password) {
    auto key = call("setup_begin", {{"password", password}});
    if (!key.ok()) {
        ADD_FAILURE() << key.error();
        return {};
    }
    auto done = call("setup_confirm", {{"recovery", key.value()}});
    if (!done.ok()) ADD_FAILURE() << done.error();
    return key.value().get<std::string>();
}

std::string CoreFixture::create_second_vault(const char* password, bool remember) {
    auto key = call("setup_begin", {{"password", password}, {"second", true}});
    if (!key.ok()) {
        ADD_FAILURE() << key.error();
        return {};
    }
    auto done = call("setup_confirm", {{"recovery", key.value()}, {"remember", remember}});
    if (!done.ok()) ADD_FAILURE() << done.error();
    return key.value().get<std::string>();
}

void CoreFixture::lock_and_unlock(const char* password) {
    ASSERT_TRUE(call("lock").ok());
    auto r = call("unlock", {{"password", password}});
    ASSERT_TRUE(r.ok()) << r.error();
}

// Needs an open vault: require_unlocked supplies the half and key that load_journal decrypts with.
std::vector<store::Entry> CoreFixture::journal() {
    auto open = app::require_unlocked(core->state());
    EXPECT_TRUE(open.ok());
    if (!open.ok()) return {};
    auto j = store::load_journal(core->state().store.dir, open->half, open->key);
    return j.ok() ? j.value() : std::vector<store::Entry>{};
}

}  // namespace qm::test
