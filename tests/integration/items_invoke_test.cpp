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

constexpr const char* kLocked = "Coffre verrouillé : déverrouillez Quillmere d'abord.";

// The answer's value, or its error text prefixed with "error: ".
json answer(test::InvokeProcess& p, const std::string& cmd, const json& args = json::object()) {
    json a = p.request(cmd, args);
    return a.value("ok", false) ? a.value("value", json()) : json("error: " + a.value("error", std::string()));
}

TEST(ItemsThroughHost, LockedThenOpenVault) {
    test::TempDir dir;
    fs::create_directories(dir / "run");
    const fs::path file = dir / "home" / "lettre.txt";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "Chère Camille,\n";
    test::InvokeProcess p({{"APPDATA", (dir / "roaming").string()},
                           {"LOCALAPPDATA", (dir / "local").string()},
                           {"XDG_RUNTIME_DIR", (dir / "run").string()}});

    // No vault yet: the pickers still answer (the headless dialogs cancel).
    EXPECT_EQ(answer(p, "pick_qmre"), json::array());
    EXPECT_EQ(answer(p, "pick_folder"), nullptr);
    const std::string locked = std::string("error: ") + kLocked;
    EXPECT_EQ(answer(p, "list_items"), locked);
    EXPECT_EQ(answer(p, "forget_item", {{"id", "x"}}), locked);
    EXPECT_EQ(answer(p, "open_readonly", {{"id", "x"}}), locked);

    json key = answer(p, "setup_begin", {{"password", "Orange-Vélo-42!"}, {"second", false}});
    ASSERT_TRUE(key.is_string());
    ASSERT_EQ(answer(p, "setup_confirm", {{"recovery", key}}), nullptr);
    EXPECT_EQ(answer(p, "list_items").dump(), "[]");
    ASSERT_EQ(answer(p, "protect", {{"paths", {file.string()}}})[0]["ok"], true);

    json items = answer(p, "list_items");
    ASSERT_EQ(items.size(), 1u) << items.dump();
    EXPECT_EQ(items[0]["stored"], true);
    EXPECT_EQ(items[0]["pendingImport"], false);
    EXPECT_EQ(items[0]["location"], file.parent_path().string());
    EXPECT_EQ(items[0]["locationExists"], true);
    const json id = items[0]["id"];

    json opened = answer(p, "open_readonly", {{"id", id}});
    ASSERT_TRUE(opened.is_string() && opened.get<std::string>().rfind("error", 0) != 0) << opened.dump();
    const fs::path copy = opened.get<std::string>();
    EXPECT_EQ(copy.parent_path().parent_path(), dir / "run" / "Quillmere");
    std::ifstream in(copy);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "Chère Camille,\n");

    EXPECT_EQ(answer(p, "forget_item", {{"id", id}}),
              "error: Cet élément est toujours dans le coffre : restaurez-le plutôt.");
    EXPECT_EQ(answer(p, "open_readonly", {}).get<std::string>().rfind("error: invalid args `id`", 0), 0u);

    ASSERT_EQ(answer(p, "lock"), nullptr);
    EXPECT_FALSE(fs::exists(copy));
}

}  // namespace
}  // namespace qm
