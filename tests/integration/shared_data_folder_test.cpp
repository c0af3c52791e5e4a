// Two programs on one data folder, as two login sessions of one user make
// them: the second one started is turned away, so that the vault file has
// one writer.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <string>

#include "invoke_process.hpp"
#include "store/lock_file.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ok;

constexpr const char* kPassword = "Orange-Vélo-42!";
constexpr unsigned kWatchdogSeconds = 300;

void make_vault(const std::map<std::string, std::string>& env) {
    test::InvokeProcess p(env);
    const json key = ok(p.request("setup_begin", {{"password", kPassword}}));
    ok(p.request("setup_confirm", {{"recovery", key}}));
    ASSERT_EQ(p.finish(), 0);
}

// The second program finds the folder held, says so in French and leaves
// before it reads any file of it; once the first has ended, however it
// ended, the folder is free again.
TEST(SharedDataFolder, ASecondProgramIsTurnedAwayUntilTheFirstEnds) {
    enum class End { Finished, Killed };
    for (End end : {End::Finished, End::Killed}) {
        SCOPED_TRACE(end == End::Finished ? "first ended its input" : "first killed");
        test::TempDir dir;
        const auto env = test::host_env(dir.path());
        make_vault(env);

        test::InvokeProcess first(env);
        ASSERT_TRUE(ok(first.request("unlock", {{"password", kPassword}})).value("unlocked", false));

        const fs::path said = dir / "second.err";
        test::InvokeProcess second(env, {"--test-kdf"}, kWatchdogSeconds, said);
        EXPECT_EQ(second.finish(), 1);
        EXPECT_EQ(test::file_text(said), std::string("qm-invoke: ") + store::kAlreadyOpenText + "\n");
        // The first goes on as if nothing happened.
        EXPECT_TRUE(ok(first.request("status")).value("unlocked", false));

        if (end == End::Killed) {
            ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
        }
        first.finish();

        test::InvokeProcess third(env, {"--test-kdf"}, kWatchdogSeconds);
        EXPECT_TRUE(ok(third.request("unlock", {{"password", kPassword}})).value("unlocked", false));
        EXPECT_EQ(third.finish(), 0);
    }
}

}  // namespace
}  // namespace qm
