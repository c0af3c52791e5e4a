// Locked programs through the headless host, with the real guard thread and
// real processes: a run killed while it holds a program, and the next start.
#include <gtest/gtest.h>

#include <filesystem>

#include "applock/holds.hpp"
#include "applock/program_file.hpp"
#include "invoke_process.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ok;

constexpr const char* kPassword = "Orange-Vélo-42!";

TEST(AppLockInvoke, ProgramsFrozenByAKilledRunStayHeldUntilTheNextUnlockLetsThemGo) {
    test::TempDir dir;
    const fs::path prog = dir / "dormeur";
    fs::copy_file("/bin/sleep", prog);
    const fs::path frozen_list = dir / "roaming" / "Quillmere" / applock::kFrozenAppsFile;
    std::unique_ptr<test::Child> child;
    {
        auto env = test::host_env(dir.path());
        env["QM_TEST_STOP_AT"] = "app-lock.held";  // killed the moment it has frozen the program
        test::InvokeProcess p(env);
        const json key = ok(p.request("setup_begin", {{"password", kPassword}}));
        ok(p.request("setup_confirm", {{"recovery", key}}));
        const json app{{"path", prog.string()}, {"hash", applock::program_digest(prog).value()}, {"name", "Dormeur"}};
        ok(p.request("set_features", {{"settings", {{"lockedApps", json::array({app})}}}}));
        child = std::make_unique<test::Child>(std::vector<std::string>{prog.string(), "60"});
        ASSERT_GT(child->pid, 0);
        EXPECT_TRUE(p.next_event("qm-app-lock").is_null()) << "the host should have been killed first";
    }
    ASSERT_TRUE(child->reaches_state('T'));
    EXPECT_TRUE(fs::exists(frozen_list));

    // The next start holds it as the guard would have: still frozen, still listed.
    test::InvokeProcess p(test::host_env(dir.path()));
    ok(p.request("status"));
    EXPECT_EQ(child->state(), 'T');
    EXPECT_TRUE(fs::exists(frozen_list));

    // The unlock lets it go, and the guard, which now knows what is locked,
    // does not catch it again: the next program it catches is a new start.
    ok(p.request("unlock", {{"password", kPassword}}));
    EXPECT_TRUE(child->reaches_state('S'));
    {
        // Started after the host, it holds the host's input open: it goes before the host is told to end.
        test::Child newer({prog.string(), "60"});
        ASSERT_GT(newer.pid, 0);
        EXPECT_EQ(p.next_event("qm-app-lock")["payload"], "Dormeur");
        EXPECT_TRUE(newer.reaches_state('T'));
        EXPECT_EQ(child->state(), 'S');
    }
    EXPECT_EQ(p.finish(), 0);
    EXPECT_FALSE(fs::exists(frozen_list));
}

}  // namespace
}  // namespace qm
