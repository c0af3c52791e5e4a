/*
 * Checks how AppSettings records are read from JSON text or parsed JSON, written back in compact
 * form, and chosen among a held config, a cached copy and the defaults. The reading table passes
 * each text through read_app_settings_text via check_read_cases, pairing it with either the record
 * expected or nullopt and an error text. Records come as objects with named members, where unknown
 * keys are skipped and repeats refused, or as arrays read by position. The round trip shows that
 * serializing and then reading gives back an equal record.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/read_cases.hpp"
#include "vault/settings.hpp"

namespace qm::vault {
namespace {

// Starts from a default-constructed record and applies change, so each case names only the fields
// it moves away from the defaults.
AppSettings with(auto change) {
    AppSettings s;
    change(s);
    return s;
}

TEST(AppSettingsRecord, ReadingRule) {
    // Integer members are u32: 4294967295 is accepted, while -1, 1.5 and 4294967296 are all
    // refused with "expected u32". Null is refused for text and boolean members alike, and a
    // number is not taken as a boolean.
    test::check_read_cases<AppSettings>({
        {"empty object", "{}", AppSettings{}},
        {"one member", R"({"autolockMinutes":0})", with([](AppSettings& s) { s.autolock_minutes = 0; })},
        {"unknown keys skipped", R"({"later":{"a":[1,{"b":null}]},"x":[],"autostart":true})",
         with([](AppSettings& s) { s.autostart = true; })},
        {"any order", R"({"updateEndpoint":"https://u","pinWindowHours":1})", with([](AppSettings& s) {
             s.update_endpoint = "https://u";
             s.pin_window_hours = 1;
         })},
        {"repeated key", R"({"autostart":true,"autostart":false})", std::nullopt, "duplicate field `autostart`"},
        {"negative", R"({"pinWindowHours":-1})", std::nullopt, "expected u32"},
        {"fraction", R"({"pinWindowHours":1.5})", std::nullopt, "expected u32"},
        {"too wide", R"({"pinWindowHours":4294967296})", std::nullopt, "expected u32"},
        {"widest", R"({"pinWindowHours":4294967295})", with([](AppSettings& s) { s.pin_window_hours = 4294967295u; })},
        {"null text", R"({"updateEndpoint":null})", std::nullopt, "updateEndpoint"},
        {"null bool", R"({"lockOnClose":null})", std::nullopt, "lockOnClose"},
        {"number for bool", R"({"lockOnClose":1})", std::nullopt, "expected a boolean"},
        {"short array", "[24, 5]", with([](AppSettings& s) {
             // Array members are taken by position in serialized order, the first as
             // pinWindowHours and the second as autolockMinutes. Members left out keep their
             // defaults, while an eighth member makes the whole array invalid.
             s.pin_window_hours = 24;
             s.autolock_minutes = 5;
         })},
        {"full array", R"([1,2,false,false,true,false,"e"])", AppSettings{1, 2, false, false, true, false, "e"}},
        {"long array", R"([1,2,false,false,true,false,"e",0])", std::nullopt, "invalid length 8"},
        {"string", R"("x")", std::nullopt, "expected struct AppSettings"},
        {"trailing white space", "{}\n \t", AppSettings{}},
        {"trailing text", "{} x", std::nullopt, "parse error"},
    }, [](const std::string& t) { return read_app_settings_text(t); });
}

TEST(AppSettingsRecord, ParsedArgumentFollowsTheSameRule) {
    // A JSON value that is already parsed goes through the same rule: the unknown "other" is
    // skipped, and the text "15" is not turned into a number.
    auto ok = read_app_settings(nlohmann::json::parse(R"({"closeToTray":false,"other":1})"));
    ASSERT_TRUE(ok.ok());
    EXPECT_FALSE(ok->close_to_tray);
    EXPECT_FALSE(read_app_settings(nlohmann::json::parse(R"({"autolockMinutes":"15"})")).ok());
}

TEST(AppSettingsRecord, CompactFormAndRoundTrip) {
    // The default record serializes with every member present, in the same order the array form
    // reads them.
    EXPECT_EQ(serialize_app_settings(default_app_settings()),
              R"({"pinWindowHours":72,"autolockMinutes":15,"lockOnClose":true,"closeToTray":true,)"
              R"("autostart":false,"notifyFailures":true,"updateEndpoint":""})");
    // Covers both integer ends, non-ASCII text, a quote and a newline; the expected text keeps é
    // as raw UTF-8 and escapes only the quote and the newline.
    const AppSettings odd{0, 4294967295u, false, false, true, false, "https://é.example/\"q\"\n"};
    const std::string text = serialize_app_settings(odd);
    EXPECT_EQ(text, R"({"pinWindowHours":0,"autolockMinutes":4294967295,"lockOnClose":false,"closeToTray":false,)"
                    R"("autostart":true,"notifyFailures":false,"updateEndpoint":"https://é.example/\"q\"\n"})");
    auto back = read_app_settings_text(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, odd);
}

TEST(AppSettingsRecord, SettingsInForcePrefersHeldConfigThenLockCopy) {
    const AppSettings held = with([](AppSettings& s) { s.autolock_minutes = 1; });
    const AppSettings cached = with([](AppSettings& s) { s.autolock_minutes = 2; });
    // A held config wins even over a cached copy; without one the cached copy is used, and with
    // neither the defaults.
    EXPECT_EQ(settings_in_force(&held, cached), held);
    EXPECT_EQ(settings_in_force(nullptr, cached), cached);
    EXPECT_EQ(settings_in_force(nullptr, std::nullopt), default_app_settings());
}

TEST(AppSettingsRecord, ChangeDetail) {
    // The detail text is prefixed with "Réglages : " and otherwise kept as given.
    EXPECT_EQ(settings_change_detail("verrouillage auto : jamais"), "Réglages : verrouillage auto : jamais");
}

}  // namespace
}  // namespace qm::vault
