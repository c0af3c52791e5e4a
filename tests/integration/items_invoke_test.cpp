// The item list, read-only opening, forgetting and the pickers through the
// headless host, as the vault window calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "invoke_process.hpp"
#include "support/temp_dir.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::error;
using test::ok;

// The exact French text every vault-only command returns while no vault is open; the checks
// compare it whole, so any change to the host's wording fails them.
constexpr const char* kLocked = "Coffre verrouillé : déverrouillez Quillmere d'abord.";

// One host process serves every request below, so each step sees the state the previous ones left:
// locked, then set up and open, then locked again.
TEST(ItemsThroughHost, LockedThenOpenVault) {
    test::TempDir dir;
    const fs::path file = dir / "home" / "lettre.txt";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "Chère Camille,\n";
    test::InvokeProcess p(test::host_env(dir.path()));

    // No vault yet: the pickers still answer (the headless dialogs cancel).
    EXPECT_EQ(ok(p.request("pick_qmre")), json::array());
    // A cancelled folder picker answers null, while the file picker above answers an empty array.
    EXPECT_EQ(ok(p.request("pick_folder")), nullptr);
    EXPECT_EQ(error(p.request("list_items")), kLocked);
    EXPECT_EQ(error(p.request("forget_item", {{"id", "x"}})), kLocked);
    EXPECT_EQ(error(p.request("open_readonly", {{"id", "x"}})), kLocked);

    // setup_begin answers the recovery key as a string; confirming with that same key finishes the
    // setup and leaves the vault open, which is why list_items succeeds right after.
    json key = ok(p.request("setup_begin", {{"password", "Orange-Vélo-42!"}, {"second", false}}));
    ASSERT_TRUE(key.is_string());
    ASSERT_EQ(ok(p.request("setup_confirm", {{"recovery", key}})), nullptr);
    EXPECT_EQ(ok(p.request("list_items")).dump(), "[]");
    // protect answers one result per given path; [0] is the only path's result.
    ASSERT_EQ(ok(p.request("protect", {{"paths", {file.string()}}}))[0]["ok"], true);

    json items = ok(p.request("list_items"));
    ASSERT_EQ(items.size(), 1u) << items.dump();
    EXPECT_EQ(items[0]["stored"], true);
    EXPECT_EQ(items[0]["pendingImport"], false);
    // The location is the folder that held the file, not the file's own path.
    EXPECT_EQ(items[0]["location"], file.parent_path().string());
    EXPECT_EQ(items[0]["locationExists"], true);
    const json id = items[0]["id"];

    json opened = ok(p.request("open_readonly", {{"id", id}}));
    ASSERT_TRUE(opened.is_string()) << opened.dump();
    const fs::path copy = opened.get<std::string>();
    // The copy lies in a folder of its own directly below run/Quillmere, so its grandparent is
    // that folder.
    EXPECT_EQ(copy.parent_path().parent_path(), dir / "run" / "Quillmere");
    std::ifstream in(copy);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "Chère Camille,\n");

    EXPECT_EQ(error(p.request("forget_item", {{"id", id}})),
              "Cet élément est toujours dans le coffre : restaurez-le plutôt.");
    // rfind(prefix, 0) == 0 checks that the error starts with that text; missing `id` fails before
    // any lookup.
    EXPECT_EQ(error(p.request("open_readonly", {})).rfind("invalid args `id`", 0), 0u);

    ASSERT_EQ(ok(p.request("lock")), nullptr);
    // Locking removes the read-only copy from disk.
    EXPECT_FALSE(fs::exists(copy));
}

}  // namespace
}  // namespace qm
