/*
 * Checks reading and writing of the feature settings record and of the locked-app and disguise
 * records inside it. Reading cases run through check_read_cases with read_feature_settings.
 * Members left out take their defaults, while null, wrong types, repeated keys and wrong array
 * lengths are errors. with() builds expected values from a default-constructed FeatureSettings, so
 * the cases rely on it equalling default_feature_settings().
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/read_cases.hpp"
#include "vault/features.hpp"

namespace qm::vault {
namespace {

FeatureSettings with(auto change) {
    FeatureSettings f;
    change(f);
    return f;
}

// Unknown members inside disguise are skipped and an unknown preset name is kept. A locked app may
// be an object or an array of up to three strings in path, hash, name order, and missing ones read
// as empty. A zero threshold stays zero instead of falling back to the default of 3. The whole
// record may be an array of eight in member order, with disguise nested as an array of four.
TEST(FeatureSettingsRecord, ReadingRule) {
    test::check_read_cases<FeatureSettings>({
        {"empty object", "{}", default_feature_settings()},
        {"empty disguise", R"({"disguise":{}})", default_feature_settings()},
        {"unknown preset kept", R"({"disguise":{"preset":"foo","other":[1]}})",
         with([](FeatureSettings& f) { f.disguise.preset = "foo"; })},
        {"locked app from empty object and short array", R"({"lockedApps":[{},["/usr/bin/x"]]})",
         with([](FeatureSettings& f) { f.locked_apps = {LockedApp{}, LockedApp{"/usr/bin/x", "", ""}}; })},
        {"locked app as string", R"({"lockedApps":["x"]})", std::nullopt, "expected struct LockedApp"},
        {"locked app array too long", R"({"lockedApps":[["a","b","c","d"]]})", std::nullopt, "invalid length 4"},
        {"null list", R"({"watchedFolders":null})", std::nullopt, "watchedFolders"},
        {"list of numbers", R"({"watchedFolders":[1]})", std::nullopt, "expected a string"},
        {"null disguise", R"({"disguise":null})", std::nullopt, "disguise"},
        {"zero photo threshold kept", R"({"intruderPhotoAfter":0})",
         with([](FeatureSettings& f) { f.intruder_photo_after = 0; })},
        {"negative threshold", R"({"intruderPhotoAfter":-1})", std::nullopt, "expected u32"},
        {"repeated key in disguise", R"({"disguise":{"enabled":true,"enabled":false}})", std::nullopt,
         "duplicate field `enabled`"},
        {"array of eight", R"([["/w"],[],"Ctrl+K",false,true,7,true,[true,"notes",true,true]])",
         FeatureSettings{{"/w"}, {}, "Ctrl+K", false, true, 7, true, Disguise{true, "notes", true, true}}},
        {"array of nine", R"([[],[],"k",true,false,3,false,{},1])", std::nullopt, "invalid length 9"},
        {"number", "3", std::nullopt, "expected struct FeatureSettings"},
    }, [](const std::string& t) { return read_feature_settings(t); });
}

// These readers take already parsed JSON. read_locked_app wants an array of apps and rejects a
// single object. read_disguise_arg fills members missing from a short array with defaults, giving
// preset calculator.
TEST(FeatureSettingsRecord, NestedReadersOfParsedArguments) {
    auto apps = read_locked_app(nlohmann::json::parse(R"([{"name":"n"},["p","h"]])"));
    ASSERT_TRUE(apps.ok());
    EXPECT_EQ(*apps, (std::vector<LockedApp>{{"", "", "n"}, {"p", "h", ""}}));
    EXPECT_FALSE(read_locked_app(nlohmann::json::parse(R"({"path":"p"})")).ok());
    auto dg = read_disguise_arg(nlohmann::json::parse(R"([true])"));
    ASSERT_TRUE(dg.ok());
    EXPECT_EQ(*dg, (Disguise{true, "calculator", false, false}));
    auto d2 = read_disguise_arg(nlohmann::json::parse(R"("calculator")"));
    ASSERT_FALSE(d2.ok());
    EXPECT_NE(d2.error().find("struct Disguise"), std::string::npos);
}

TEST(FeatureSettingsRecord, CompactAndPrettyForms) {
    EXPECT_EQ(serialize_feature_settings(default_feature_settings()),
              R"({"watchedFolders":[],"lockedApps":[],"panicHotkey":"Ctrl+Alt+L","panicOnSessionLock":true,)"
              R"("intruderPhotoEnabled":false,"intruderPhotoAfter":3,"intruderPhotoLegalOk":false,)"
              R"("disguise":{"enabled":false,"preset":"calculator","hideTaskbar":false,"neutralContextMenu":false}})");
    // Backslashes in a path are escaped in the written text.
    EXPECT_EQ(serialize_locked_app({"C:\\Apps\\x.exe", "ab12", "x.exe"}),
              R"({"path":"C:\\Apps\\x.exe","hash":"ab12","name":"x.exe"})");
    EXPECT_EQ(serialize_disguise({true, "notes", false, true}),
              R"({"enabled":true,"preset":"notes","hideTaskbar":false,"neutralContextMenu":true})");
    const Disguise dg{true, "helper", true, false};
    // The pretty disguise uses two-space indents and no trailing newline, and read_disguise reads
    // it back from text to the same value.
    const std::string pretty = serialize_disguise_pretty(dg);
    EXPECT_EQ(pretty,
              "{\n  \"enabled\": true,\n  \"preset\": \"helper\",\n  \"hideTaskbar\": true,\n"
              "  \"neutralContextMenu\": false\n}");
    auto back = read_disguise(pretty);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, dg);
}

TEST(FeatureSettingsRecord, CompactRoundTrip) {
    // Uses values unlike the defaults, a path with a space, an all-empty locked app and an unknown
    // preset, so a round trip that dropped or reset any member would not compare equal.
    const FeatureSettings f{{"/home/a", "/home/b c"}, {{"/usr/bin/x", "00ff", "x"}, {"", "", ""}}, "Ctrl+Shift+Q",
                            false, true, 20, true, Disguise{true, "foo", true, true}};
    auto back = read_feature_settings(serialize_feature_settings(f));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, f);
}

}  // namespace
}  // namespace qm::vault
