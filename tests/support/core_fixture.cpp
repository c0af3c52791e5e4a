#include "support/core_fixture.hpp"

#include <future>

#include "app/app_state.hpp"

namespace qm::test {

void CoreFixture::start(KdfParams kdf) {
    std::filesystem::create_directories(dir / "run");
    store::Paths paths{dir / "data", dir / "local", dir / "run" / "Quillmere"};
    lib::CoreOptions options{{"quillmere"}, kdf == kTestKdf, nullptr, nullptr};
    auto c = lib::start_core_with(std::move(options), paths, clock);
    ASSERT_TRUE(c.ok()) << c.error();
    core = std::move(c).value();
}

lib::CommandResult CoreFixture::call(const std::string& cmd, const nlohmann::json& args) {
    std::promise<lib::CommandResult> p;
    auto f = p.get_future();
    core->invoke(cmd, args, [&p](lib::CommandResult r) { p.set_value(std::move(r)); });
    return f.get();
}

std::string CoreFixture::error_of(const std::string& cmd, const nlohmann::json& args) {
    auto r = call(cmd, args);
    EXPECT_FALSE(r.ok()) << cmd << " answered " << (r.ok() ? r.value().dump() : "");
    return r.ok() ? std::string() : r.error();
}

bool CoreFixture::unlocked() { return call("status").value()["unlocked"].get<bool>(); }

void CoreFixture::create_vault(const char* password) {
    auto key = call("setup_begin", {{"password", password}});
    ASSERT_TRUE(key.ok()) << key.error();
    auto done = call("setup_confirm", {{"recovery", key.value()}});
    ASSERT_TRUE(done.ok()) << done.error();
}

std::vector<store::Entry> CoreFixture::journal() {
    auto open = require_unlocked(core->state());
    EXPECT_TRUE(open.ok());
    if (!open.ok()) return {};
    auto j = store::load_journal(core->state().store.dir, open->half, open->key);
    return j.ok() ? j.value() : std::vector<store::Entry>{};
}

}  // namespace qm::test
