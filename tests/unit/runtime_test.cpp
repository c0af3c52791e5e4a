/*
 * Checks the runtime that runs jobs, the reading of command arguments, the filtering of start-up
 * paths and the lockout delay table. Runtime::blocking turns a job's value into an outcome and an
 * exception into a fixed failure text, and the blocking pool grows so that waiting tasks cannot
 * starve it. commands::Args reports refusals in the bridge's wording, and secret() takes the value
 * out of the arguments.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <stdexcept>

#include "app/runtime.hpp"
#include "auth/attempts.hpp"
#include "commands/args.hpp"
#include "commands/startup.hpp"
#include "support/temp_dir.hpp"

namespace qm::app {
namespace {

TEST(Runtime, BlockingJobsAnswerValueOrAFrenchFailure) {
    Runtime rt(2);
    auto ok = rt.blocking([] { return 42; });
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, 42);
    // Any other exception becomes kInternalFailureText; the exception's own message is not passed
    // on.
    auto bad = rt.blocking([]() -> int { throw std::runtime_error("disk full"); });
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), kInternalFailureText);
    // bad_alloc gets its own out-of-memory text.
    auto no_memory = rt.blocking([]() -> int { throw std::bad_alloc(); });
    ASSERT_FALSE(no_memory.ok());
    EXPECT_EQ(no_memory.error(), kOutOfMemoryText);
    // A job returning void still gives an ok outcome.
    auto v = rt.blocking([] {});
    EXPECT_TRUE(v.ok());
}

// Every task waits for blocking jobs that only finish once all of them run at
// the same time: a fixed blocking pool smaller than that would hang here.
TEST(Runtime, BlockingPoolGrowsWhileTasksWait) {
    Runtime rt(2);
    constexpr int kJobs = 6;
    // The latch opens only when all six jobs have arrived, so every job must hold a thread at the
    // same time.
    std::latch all_running(kJobs);
    std::atomic<int> done{0};
    std::vector<std::future<Outcome<int>>> futures;
    for (int i = 0; i < kJobs; ++i)
        futures.push_back(rt.spawn_blocking([&all_running, i] {
            all_running.arrive_and_wait();
            return i;
        }));
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(*futures[i].get(), i);
    // Hence the pool grew to at least one thread per job.
    EXPECT_GE(rt.blocking_threads(), static_cast<std::size_t>(kJobs));
    rt.spawn([&] { done = *rt.blocking([] { return 1; }); });
    // The check after shutdown shows that it waited for the spawned task and its nested blocking
    // job to finish.
    rt.shutdown();
    EXPECT_EQ(done.load(), 1);
}

TEST(Args, RefusalsUseTheBridgeTexts) {
    // recovery is a number, pin is null, remember is a string, and paths is an array with a number
    // in it.
    commands::Args a("setup_confirm", {{"recovery", 5}, {"pin", nullptr}, {"remember", "oui"}, {"paths", {"a", 3}}});
    EXPECT_EQ(a.string("recovery").error(),
              "invalid args `recovery` for command `setup_confirm`: invalid type: number, expected a string");
    EXPECT_EQ(a.string("absent").error(),
              "invalid args `absent` for command `setup_confirm`: command setup_confirm missing required key absent");
    // A null value reads as absent for an optional string, not as a type error.
    auto pin = a.optional_string("pin");
    ASSERT_TRUE(pin.ok());
    EXPECT_FALSE(pin->has_value());
    auto missing = a.optional_boolean("other");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());
    EXPECT_EQ(a.optional_boolean("remember").error(),
              "invalid args `remember` for command `setup_confirm`: invalid type: string, expected a boolean");
    EXPECT_FALSE(a.strings("paths").ok());
    // Arguments that are not an object have no keys, so every key reads as missing.
    commands::Args not_object("unlock", nlohmann::json::array());
    EXPECT_EQ(not_object.secret("password").error(),
              "invalid args `password` for command `unlock`: command unlock missing required key password");
}

TEST(Args, SecretIsTakenOutOfTheArguments) {
    commands::Args a("unlock", {{"password", "Correct-Horse-9"}});
    auto s = a.secret("password");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->view(), "Correct-Horse-9");
    // The copy in the arguments is gone: reading again finds an empty text.
    EXPECT_EQ(a.string("password").value(), "");
}

TEST(StartupPathArgs, KeepsExistingPathsMadeAbsolute) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "dossier");
    const auto cwd = std::filesystem::current_path();
    // The relative "dossier" is resolved against this folder.
    std::filesystem::current_path(dir.path());
    auto kept = commands::startup_path_args({"quillmere", "--minimized", "-x", "absent.txt", "", "dossier",
                                   (dir / "dossier").string()});
    // The working folder is put back before any assertion can return early.
    std::filesystem::current_path(cwd);
    // Options, a missing file, an empty string and the program name are dropped. The relative and
    // absolute forms of the folder are both kept, each made absolute.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], (dir / "dossier").string());
    EXPECT_EQ(kept[1], (dir / "dossier").string());
    EXPECT_TRUE(commands::startup_path_args({"quillmere"}).empty());
}

TEST(Attempts, LockoutDelayTable) {
    // No delay under five failures, then 30, 60 and 300, and 900 from eight failures on, as the
    // row for 100 shows.
    const std::pair<std::uint32_t, std::int64_t> rows[] = {{0, 0},  {1, 0},   {4, 0},   {5, 30},
                                                           {6, 60}, {7, 300}, {8, 900}, {100, 900}};
    for (auto [n, d] : rows) EXPECT_EQ(auth::lockout_delay(n), d) << n;
    // The method and the attempt number are put into a fixed French text.
    EXPECT_EQ(auth::failure_detail("mot de passe", 3), "Échec de déverrouillage (mot de passe), tentative n° 3");
}

}  // namespace
}  // namespace qm::app
