// Two programs on one data folder, as two login sessions of one user make
// them: the second one started is turned away; and should two hosts write
// one vault file anyway (the test-only --test-shared-folder lets them), no
// item is lost between them.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "invoke_process.hpp"
#include "store/lock_file.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::error;
using test::ok;

constexpr const char* kPassword = "Orange-Vélo-42!";
constexpr unsigned kWatchdogSeconds = 300;

void make_vault(const std::map<std::string, std::string>& env) {
    test::InvokeProcess p(env);
    const json key = ok(p.request("setup_begin", {{"password", kPassword}}));
    ok(p.request("setup_confirm", {{"recovery", key}}));
    ASSERT_EQ(p.finish(), 0);
}

TEST(SharedDataFolder, TwoHostsProtectingAtOnceLoseNoItem) {
    struct Row {
        const char* what;
        std::size_t per_request;
    };
    const Row rows[] = {{"one path per request", 1}, {"batches of five", 5}};
    constexpr std::size_t kFilesEach = 60;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::TempDir dir;
        const auto env = test::host_env(dir.path());
        make_vault(env);

        // Each host its own files.
        std::vector<std::vector<fs::path>> files(2);
        for (std::size_t h = 0; h < 2; ++h) {
            const fs::path home = dir / ("home" + std::to_string(h));
            fs::create_directories(home);
            for (std::size_t i = 0; i < kFilesEach; ++i) {
                files[h].push_back(home / ("f" + std::to_string(h) + "-" + std::to_string(i) + ".txt"));
                std::ofstream(files[h].back()) << "fichier " << h << " n° " << i << "\n";
            }
        }
        // No hotkey thread: a session-lock signal that another test sends on
        // a shared bus would lock one of them halfway.
        auto racing = env;
        racing["DISPLAY"] = "";
        std::vector<std::unique_ptr<test::InvokeProcess>> hosts;
        for (int h = 0; h < 2; ++h) {
            hosts.push_back(std::make_unique<test::InvokeProcess>(
                racing, std::vector<std::string>{"--test-kdf", "--test-shared-folder"}, kWatchdogSeconds));
            ASSERT_TRUE(ok(hosts.back()->request("unlock", {{"password", kPassword}})).value("unlocked", false));
        }

        // Answers collected per host, checked once both are done.
        std::vector<std::vector<json>> answers(2);
        std::vector<std::thread> drivers;
        for (std::size_t h = 0; h < 2; ++h)
            drivers.emplace_back([&, h] {
                try {
                    for (std::size_t i = 0; i < kFilesEach; i += row.per_request) {
                        json paths = json::array();
                        for (std::size_t j = i; j < std::min(kFilesEach, i + row.per_request); ++j)
                            paths.push_back(files[h][j].string());
                        answers[h].push_back(hosts[h]->request("protect", {{"paths", paths}}));
                    }
                } catch (const std::exception&) {
                    // The host ended early; the checks below say what is missing.
                }
            });
        for (auto& t : drivers) t.join();
        for (auto& host : hosts) EXPECT_EQ(host->finish(), 0);

        std::set<std::string> secured;  // the files answered as in the vault
        for (const auto& per_host : answers)
            for (const json& answer : per_host)
                for (const json& r : ok(answer))
                    if (r.value("ok", false)) secured.insert(r["path"].get<std::string>());
        EXPECT_EQ(secured.size(), 2 * kFilesEach);

        test::InvokeProcess after(env);
        ASSERT_TRUE(ok(after.request("unlock", {{"password", kPassword}})).value("unlocked", false));
        std::set<std::string> indexed, named_blobs;
        for (const json& item : ok(after.request("list_items"))) {
            indexed.insert(item["originalPath"].get<std::string>());
            named_blobs.insert(item["blob"].get<std::string>() + ".bin");
        }
        std::size_t journalled = 0;
        const json journal = ok(after.request("journal_list"));
        for (const json& e : journal["entries"])
            if (e.value("detail", "").rfind("Sécurisé : ", 0) == 0) ++journalled;
        EXPECT_EQ(after.finish(), 0);

        for (const auto& per_host : files)
            for (const fs::path& f : per_host) {
                // A file is either still where it was, or in the index.
                if (!fs::exists(f)) {
                    EXPECT_TRUE(indexed.contains(f.string())) << f << " wiped and lost";
                }
            }
        std::size_t unnamed = 0;
        for (const auto& blob : fs::directory_iterator(dir / "local" / "Quillmere" / "blobs"))
            if (!named_blobs.contains(blob.path().filename().string())) ++unnamed;
        EXPECT_EQ(unnamed, 0u) << "blobs that no entry names";
        EXPECT_EQ(indexed.size(), secured.size());
        EXPECT_EQ(journalled, secured.size());
    }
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
