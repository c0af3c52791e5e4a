/*
 * Checks how vault configuration records are read from JSON text, written in a compact and an
 * indented form, and saved as vault.json. Small builders make the expected values: minimal() holds
 * only the required members that kRequired spells out, with() applies a change to a copy of it,
 * and full() sets every optional member. Reading cases go through check_read_cases with
 * read_vault_config, and each gives either the expected VaultConfig or a part of the error text.
 * The writing tests compare exact text, so they fix member order, indentation and which members
 * are left out.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/file_text.hpp"
#include "support/read_cases.hpp"
#include "support/temp_dir.hpp"
#include "vault/config.hpp"

namespace qm::vault {
namespace {

// The required members as JSON without braces. Since this text must read back as minimal(), which
// never sets format or kdf, the values given here for those two must equal the ones a VaultConfig
// starts with.
constexpr const char* kRequired =
    R"("format":1,"vaultId":"00112233445566778899aabbccddeeff","kdf":{"m_kib":65536,"t":3,"p":1},)"
    R"("pwdSalt":"c2FsdA==","pwdWrapped":"cHc=","recSalt":"cmVj","recWrapped":"cmVjdw==","createdAt":1700000000)";

// Appends extra members after a comma: object(R"("z":null)") gives the required members followed
// by ,"z":null. With no extra text, the closing brace comes right after createdAt.
std::string object(const std::string& extra = "") {
    return std::string("{") + kRequired + (extra.empty() ? "" : "," + extra) + "}";
}

VaultConfig minimal() {
    VaultConfig c;
    c.vault_id = "00112233445566778899aabbccddeeff";
    c.pwd_salt = "c2FsdA==";
    c.pwd_wrapped = "cHc=";
    c.rec_salt = "cmVj";
    c.rec_wrapped = "cmVjdw==";
    c.created_at = 1700000000;
    return c;
}

// Each call applies the change to a fresh minimal(), so cases never share a value.
VaultConfig with(auto change) {
    VaultConfig c = minimal();
    change(c);
    return c;
}

// Sets every optional member. Several C++ names differ from their JSON keys, as kFullPretty shows:
// presence_enabled is written as helloEnabled and presence_layer as helloLayer. totp_last_step
// takes the largest 64-bit unsigned value, so the test shows it survives writing and reading.
VaultConfig full() {
    return with([](VaultConfig& c) {
        c.presence_enabled = true;
        c.presence_wrapped = "aHc=";
        c.presence_kek_user_bound = "aGs=";
        c.totp_enabled = true;
        c.totp_secret_wrapped = "dHM=";
        c.totp_backups = std::vector<std::string>{"$argon2id$a", "$argon2id$b"};
        c.settings.autolock_minutes = 0;
        c.pin = PinData{"cHM=", "azE=", "ZHA=", "d3I=", 1700259200, 0};
        c.log_pub = "bHA=";
        c.log_priv_wrapped = "bHc=";
        c.recovery_pdf_hashes = {"ab"};
        c.presence_layer = PresenceLayer{"cw==", "aA==", "bQ=="};
        c.slot = SlotInfo{"aw==", "cA==", "cg==", "cHM=", "cGU="};
        c.second_vault_note = -5;
        c.totp_last_step = 18446744073709551615ull;
        c.features.watched_folders = {"/home/u/Docs"};
        c.features.locked_apps = {LockedApp{"/usr/bin/x", "ff", "x"}};
        c.migration_key_wrapped = "bWs=";
    });
}

// Null counts as absent only for optional records such as pin, slot and helloLayer; members with a
// default reject null. The array form lists members by position. Eight elements, the required
// ones, are accepted, while seven and twenty-six are rejected. A pin array of five leaves failures
// at 0, but four is too short. Repeated keys are refused even when the first value was null.
TEST(VaultConfigRecord, ReadingRule) {
    test::check_read_cases<VaultConfig>({
        {"required members only", object(), minimal()},
        {"missing required member",
         R"({"format":1,"vaultId":"v","kdf":{"m_kib":1,"t":1,"p":1},"pwdSalt":"","pwdWrapped":"","recSalt":"","recWrapped":""})",
         std::nullopt, "missing field `createdAt`"},
        {"missing member of nested kdf",
         R"({"format":1,"vaultId":"v","kdf":{"m_kib":1,"t":1},"pwdSalt":"","pwdWrapped":"","recSalt":"","recWrapped":"","createdAt":0})",
         std::nullopt, "missing field `p`"},
        {"null optional record", object(R"("pin":null,"slot":null,"helloLayer":null)"), minimal()},
        {"null defaulted settings", object(R"("settings":null)"), std::nullopt, "settings"},
        {"null defaulted bool", object(R"("helloEnabled":null)"), std::nullopt, "helloEnabled"},
        {"null defaulted list", object(R"("recoveryPdfHashes":null)"), std::nullopt, "recoveryPdfHashes"},
        {"null pin failures", object(R"("pin":{"salt":"","k1ByMaster":"","dpapiSecret":"","wrapped":"","expiresAt":1,"failures":null})"),
         std::nullopt, "failures"},
        {"unknown members skipped", object(R"("fromLaterVersion":{"deep":[1,2,{"x":null}]},"z":null)"), minimal()},
        {"repeated key", object(R"("format":1)"), std::nullopt, "duplicate field `format`"},
        {"repeated key after null", object(R"("pin":null,"pin":null)"), std::nullopt, "duplicate field `pin`"},
        {"negative format", R"({"format":-1})", std::nullopt, "expected u32"},
        {"negative second-vault note", object(R"("secondVaultNote":-5)"),
         with([](VaultConfig& c) { c.second_vault_note = -5; })},
        {"text for integer", object(R"("totpLastStep":"1")"), std::nullopt, "expected u64"},
        {"array of eight",
         R"([1,"00112233445566778899aabbccddeeff",[65536,3,1],"c2FsdA==","cHc=","cmVj","cmVjdw==",1700000000])",
         minimal()},
        {"array of seven", R"([1,"v",[1,1,1],"","","",""])", std::nullopt, "invalid length 7"},
        {"array of twenty-six",
         R"([1,"v",[1,1,1],"","","","",0,false,null,null,false,null,null,{},null,null,null,[],null,null,null,0,{},null,0])",
         std::nullopt, "invalid length 26"},
        {"pin as short array", object(R"("pin":["s","k","d","w",9])"),
         with([](VaultConfig& c) { c.pin = PinData{"s", "k", "d", "w", 9, 0}; })},
        {"pin array too short", object(R"("pin":["s","k","d","w"])"), std::nullopt, "invalid length 4"},
        {"slot without pin members", object(R"("slot":{"keyByMaster":"k","pwdEnv":"p","recEnv":"r"})"),
         with([](VaultConfig& c) { c.slot = SlotInfo{"k", "p", "r", std::nullopt, std::nullopt}; })},
        {"not an object", "true", std::nullopt, "expected struct VaultConfig"},
        {"text after the value", object() + " {}", std::nullopt, "parse error"},
        {"NUL and text after the value", object() + std::string("\0junk", 5), std::nullopt, "NUL byte"},
        {"byte-order mark before the value", "\xEF\xBB\xBF" + object(), std::nullopt, "byte-order mark"},
    }, [](const std::string& t) { return read_vault_config(t); });
}

// An older "vault.json" is anyone's to write: a cost above the ceiling is
// refused with the record, before anything is derived with it.
TEST(VaultConfigRecord, KeyDerivationCostIsBoundedAbove) {
    // Swaps the kdf member written by object() for the given text, so each case differs from
    // object() only there.
    auto with_kdf = [](const char* kdf) {
        std::string text = object();
        const std::string own = R"("kdf":{"m_kib":65536,"t":3,"p":1})";
        return text.replace(text.find(own), own.size(), std::string(R"("kdf":)") + kdf);
    };
    // Builds the expected record: minimal() with its kdf replaced.
    auto costing = [](crypto::KdfParams k) { return with([k](VaultConfig& c) { c.kdf = k; }); };
    // A member one above its ceiling fails with the same message as values at the top of their
    // types' ranges, so the bound is checked after the type check. The kdf may also be written as
    // an array of three in member order.
    test::check_read_cases<VaultConfig>({
        {"the ceiling", with_kdf(R"({"m_kib":1048576,"t":32,"p":64})"), costing({1'048'576, 32, 64})},
        {"the cheapest", with_kdf("[8,1,1]"), costing(crypto::kTestKdf)},
        {"memory above", with_kdf(R"({"m_kib":1048577,"t":3,"p":1})"), std::nullopt, "expected at most"},
        {"passes above", with_kdf(R"({"m_kib":65536,"t":33,"p":1})"), std::nullopt, "expected at most"},
        {"lanes above", with_kdf(R"({"m_kib":65536,"t":3,"p":65})"), std::nullopt, "expected at most"},
        {"the largest of their type", with_kdf("[4294967295,4294967295,16777215]"), std::nullopt, "expected at most"},
    }, [](const std::string& t) { return read_vault_config(t); });
}

TEST(VaultConfigRecord, CompactFormWritesTheFourteenAlwaysWrittenMembers) {
    // The eight required members plus helloEnabled, totpEnabled, settings, recoveryPdfHashes,
    // totpLastStep and features make fourteen. These are written even at their defaults, while
    // unset optional members are left out rather than written as null.
    EXPECT_EQ(serialize_vault_config(minimal()),
              std::string("{") + kRequired +
                  R"(,"helloEnabled":false,"totpEnabled":false,"settings":{"pinWindowHours":72,"autolockMinutes":15,)"
                  R"("lockOnClose":true,"closeToTray":true,"autostart":false,"notifyFailures":true,"updateEndpoint":""},)"
                  R"("recoveryPdfHashes":[],"totpLastStep":0,"features":{"watchedFolders":[],"lockedApps":[],)"
                  R"("panicHotkey":"Ctrl+Alt+L","panicOnSessionLock":true,"intruderPhotoEnabled":false,)"
                  R"("intruderPhotoAfter":3,"intruderPhotoLegalOk":false,"disguise":{"enabled":false,)"
                  R"("preset":"calculator","hideTaskbar":false,"neutralContextMenu":false}}})");
    // A slot whose two pin members are empty is written with only its three set members, and no
    // null appears anywhere in the text.
    const auto slot_only = with([](VaultConfig& c) { c.slot = SlotInfo{"k", "p", "r", std::nullopt, std::nullopt}; });
    const std::string text = serialize_vault_config(slot_only);
    EXPECT_NE(text.find(R"("slot":{"keyByMaster":"k","pwdEnv":"p","recEnv":"r"})"), std::string::npos) << text;
    EXPECT_EQ(text.find("null"), std::string::npos);
}

// The expected pretty form of full(): two-space indents, a space after each colon, members in
// declaration order and no newline after the closing brace.
constexpr const char* kFullPretty = R"({
  "format": 1,
  "vaultId": "00112233445566778899aabbccddeeff",
  "kdf": {
    "m_kib": 65536,
    "t": 3,
    "p": 1
  },
  "pwdSalt": "c2FsdA==",
  "pwdWrapped": "cHc=",
  "recSalt": "cmVj",
  "recWrapped": "cmVjdw==",
  "createdAt": 1700000000,
  "helloEnabled": true,
  "helloWrapped": "aHc=",
  "helloKekDpapi": "aGs=",
  "totpEnabled": true,
  "totpSecretWrapped": "dHM=",
  "totpBackups": [
    "$argon2id$a",
    "$argon2id$b"
  ],
  "settings": {
    "pinWindowHours": 72,
    "autolockMinutes": 0,
    "lockOnClose": true,
    "closeToTray": true,
    "autostart": false,
    "notifyFailures": true,
    "updateEndpoint": ""
  },
  "pin": {
    "salt": "cHM=",
    "k1ByMaster": "azE=",
    "dpapiSecret": "ZHA=",
    "wrapped": "d3I=",
    "expiresAt": 1700259200,
    "failures": 0
  },
  "logPub": "bHA=",
  "logPrivWrapped": "bHc=",
  "recoveryPdfHashes": [
    "ab"
  ],
  "helloLayer": {
    "sByMaster": "cw==",
    "helloSecretDpapi": "aA==",
    "masterWrapped": "bQ=="
  },
  "slot": {
    "keyByMaster": "aw==",
    "pwdEnv": "cA==",
    "recEnv": "cg==",
    "pinSalt": "cHM=",
    "pinEnv": "cGU="
  },
  "secondVaultNote": -5,
  "totpLastStep": 18446744073709551615,
  "features": {
    "watchedFolders": [
      "/home/u/Docs"
    ],
    "lockedApps": [
      {
        "path": "/usr/bin/x",
        "hash": "ff",
        "name": "x"
      }
    ],
    "panicHotkey": "Ctrl+Alt+L",
    "panicOnSessionLock": true,
    "intruderPhotoEnabled": false,
    "intruderPhotoAfter": 3,
    "intruderPhotoLegalOk": false,
    "disguise": {
      "enabled": false,
      "preset": "calculator",
      "hideTaskbar": false,
      "neutralContextMenu": false
    }
  },
  "migrationKeyWrapped": "bWs="
})";

TEST(VaultConfigRecord, PrettyFormAndRoundTrips) {
    EXPECT_EQ(serialize_vault_config_pretty(full()), kFullPretty);
    // An empty list stays on one line in the pretty form instead of being split across lines.
    EXPECT_NE(serialize_vault_config_pretty(minimal()).find("\"recoveryPdfHashes\": [],\n"), std::string::npos);
    // Both forms of both records must read back to an equal record, so nothing written is lost or
    // changed on reading.
    for (const VaultConfig& c : {minimal(), full()}) {
        for (const std::string& text : {serialize_vault_config(c), serialize_vault_config_pretty(c)}) {
            auto back = read_vault_config(text);
            ASSERT_TRUE(back.ok()) << back.error();
            EXPECT_EQ(*back, c);
        }
    }
}

TEST(VaultConfigRecord, MembersComeOutInDeclarationOrderWhateverTheInputOrder) {
    // The members, including those inside kdf, come in reverse order. The empty features object
    // reads as the default features, matching minimal().
    const std::string shuffled =
        R"({"features":{},"createdAt":1700000000,"recWrapped":"cmVjdw==","recSalt":"cmVj","pwdWrapped":"cHc=",)"
        R"("pwdSalt":"c2FsdA==","kdf":{"p":1,"t":3,"m_kib":65536},"vaultId":"00112233445566778899aabbccddeeff","format":1})";
    auto c = read_vault_config(shuffled);
    ASSERT_TRUE(c.ok()) << c.error();
    // Writing puts members back in declaration order, so the reordered text writes out the same as
    // minimal().
    EXPECT_EQ(serialize_vault_config(*c), serialize_vault_config(minimal()));
}

TEST(VaultConfigRecord, SaveVaultJsonCreatesTheFolderAndWritesThePrettyForm) {
    test::TempDir tmp;
    // Neither folder exists yet, so saving must create both levels.
    const auto dir = tmp / "a" / "Quillmere";
    ASSERT_TRUE(save_vault_json(dir, full()).ok());
    EXPECT_EQ(test::file_text(dir / "vault.json"), kFullPretty);
    // Exactly one entry is left in the folder, so saving leaves no other file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

    // A data folder that is a file: the folder step fails and is reported.
    const auto blocked = tmp / "file";
    // A regular file where a folder is wanted makes creating the folder below it fail.
    std::ofstream(blocked) << "x";
    auto failed = save_vault_json(blocked / "Quillmere", minimal());
    ASSERT_FALSE(failed.ok());
    // The error carries the system's text for the failure, including the errno name ENOTDIR.
    EXPECT_NE(failed.error().find("erreur du système n° 20 (ENOTDIR)"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace qm::vault
