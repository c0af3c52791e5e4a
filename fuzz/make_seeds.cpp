// qm-fuzz-seeds OUT: writes the starting inputs of every fuzz target into
// OUT/<target>/, each made by the program's own writers (protected files,
// records, archives, sealed regions, journal boxes, signed manifests...), so
// that the fuzzers start from what the program really writes.
#include <zstd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>

#include "applock/holds.hpp"
#include "commands/dispatcher.hpp"
#include "file_manager_entry/file_manager_entry.hpp"
#include "crypto/encoding.hpp"
#include "crypto/protected_file.hpp"
#include "disguise/appearance.hpp"
#include "intruder/photo.hpp"
#include "intruder/import.hpp"
#include "intruder/queue.hpp"
#include "vault/journal_key.hpp"
#include "panic/hotkey.hpp"
#include "intruder/policy.hpp"
#include "fuzz_common.hpp"
#include "ops/archive.hpp"
#include "platform/linux/kde_nautilus_entries.hpp"
#include "store/journal.hpp"
#include "store/legacy_files.hpp"
#include "store/vault_file.hpp"
#include "support/legacy_vault.hpp"
#include "support/update_signing.hpp"
#include "support/vault_fixture.hpp"
#include "totp/backup.hpp"
#include "totp/codes.hpp"
#include "vault/config.hpp"
#include "vault/throttle.hpp"

using namespace qm;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Set by main from its only argument before any writer runs. Every seed path is built under it,
// and a default-constructed path would put the seeds under the current directory.
fs::path out_root;

// Copies each char of the view into its own byte. Used where a literal has to become a byte span
// for a sealing call.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Each seed lands at OUT/target/name. The target's folder is created first, so writers can add
// seeds for any target in any order.
void seed(const std::string& target, const std::string& name, std::span<const std::uint8_t> content) {
    const fs::path dir = out_root / target;
    fs::create_directories(dir);
    fuzz::write_file(dir / name, content);
}
// Text seeds are written as their raw bytes, with no mode byte in front.
void seed(const std::string& target, const std::string& name, std::string_view text) {
    seed(target, name, fuzz::bytes_of(text));
}
// A mode byte, then the content.
void seed(const std::string& target, const std::string& name, std::uint8_t mode, std::span<const std::uint8_t> content) {
    // The mode byte becomes data[0] for the fuzz target, which takes it modulo its case count. For
    // example, legacy_vault_fuzz reads mode 3 as a raw journal and mode 4 as plain lines that it
    // seals itself.
    std::vector<std::uint8_t> v{mode};
    v.insert(v.end(), content.begin(), content.end());
    seed(target, name, v);
}
// Text form of the mode-prefixed seed, byte for byte.
void seed(const std::string& target, const std::string& name, std::uint8_t mode, std::string_view text) {
    seed(target, name, mode, fuzz::bytes_of(text));
}

// Binary mode keeps the file's bytes exactly as written, with no newline translation. This lets
// seeds reuse files that the program's writers produced.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Two index records shared by the records, vault_file and legacy seeds. One is of kind File and
// one of kind Folder, and the Folder leaves its last field as std::nullopt, so both forms of that
// optional field get written.
const std::vector<store::IndexItem> kItems = {
    {"0123456789abcdef", "3f0a7c2e-1b4d-4c8e-9f6a-2d5b8e1c7a90.bin", "", "/home/alice/notes.txt", "notes.txt",
     crypto::ItemKind::File, 9, 1, 1'750'000'000, 1'749'000'000},
    {"fedcba9876543210", "", "/home/alice/photos.qmre", "/home/alice/photos", "photos", crypto::ItemKind::Folder, 4, 2,
     1'750'000'100, std::nullopt},
};
// Three journal entries, 60 seconds apart. They carry non-ASCII text, and the middle one has an
// empty last field.
const std::vector<store::Entry> kEntries = {
    {1'750'000'000, "unlock", "Coffre déverrouillé", "mot de passe"},
    {1'750'000'060, "protect", "Protégé : notes.txt", ""},
    {1'750'000'120, "lock", "Verrouillé (manuel)", "manuel"},
};

// Writes one protected file per metadata entry, using the session key that protected_file_fuzz
// also uses. Because the key matches, the fuzzer's header reads succeed on these seeds.
void protected_files() {
    const crypto::Metadata metas[] = {
        {"notes.txt", crypto::ItemKind::File, 7, 1'749'000'000, 1'750'000'000, 1},
        {"photos", crypto::ItemKind::Folder, 0, std::nullopt, 1'750'000'000, 3},
    };
    const std::string contents[] = {"bonjour", ""};
    // The File's size field, 7, matches the seven bytes of its content. The Folder gets an empty
    // body, so both a filled and an empty chunk stream are seeded. Each .value() throws on
    // failure, which main reports before returning 1.
    for (int i = 0; i < 2; ++i) {
        crypto::VectorSink sink;
        auto w = crypto::write_protected_header(sink, fuzz::session_key(), metas[i]).value();
        (void)w.encrypt_write(fuzz::bytes_of(contents[i])).value();
        (void)w.finish().value();
        // The seeds are named file0 and file1.
        seed("protected_file", "file" + std::to_string(i), sink.data);
    }
}

// These seeds carry no mode byte, because records_fuzz passes its whole input to every reader. The
// config comes from the real test vault, and it is written in both compact and pretty form.
void records(const vault::VaultConfig& config) {
    // A pending note is added so the throttle's written form is more than its defaults.
    vault::Throttle throttle{2, 1'750'000'300, 1, {}};
    vault::add_pending_note(throttle, 1'750'000'200, "Échec de déverrouillage (mot de passe), tentative n° 1");
    // Several features are changed from their defaults so that their non-default fields appear in
    // the text.
    vault::FeatureSettings features = vault::default_feature_settings();
    features.watched_folders = {"/home/alice/Documents"};
    features.locked_apps = {{"/usr/bin/firefox", std::string(64, 'a'), "firefox"}};
    features.disguise.enabled = true;
    const std::pair<const char*, std::string> texts[] = {
        {"config", vault::serialize_vault_config(config)},
        {"config_pretty", vault::serialize_vault_config_pretty(config)},
        {"index", record::to_compact(kItems)},
        {"journal", record::to_compact(kEntries)},
        {"metadata", crypto::metadata_json({"notes.txt", crypto::ItemKind::File, 7, 1'749'000'000, 1'750'000'000, 1})},
        {"throttle", vault::serialize_throttle(throttle)},
        {"settings", vault::serialize_app_settings(vault::default_app_settings())},
        {"features", vault::serialize_feature_settings(features)},
        {"disguise", vault::serialize_disguise_pretty(features.disguise)},
        {"locked_apps", record::to_compact(features.locked_apps)},
        {"kdf", record::to_compact(vault::kStoreKdf)},
    };
    for (const auto& [name, text] : texts) seed("records", name, text);
}

// Packs a small tree that holds a nested empty folder. The packed output becomes the extract seed
// for mode 1, and its decompressed content becomes the seed for mode 0.
void archives() {
    const fs::path folder = fuzz::fresh_folder("pack") / "photos";
    fs::create_directories(folder / "2024" / "vide");
    fuzz::write_file(folder / "a.txt", "premier fichier");
    fuzz::write_file(folder / "2024" / "b.jpg", "\xFF\xD8\xFF\xD9");
    crypto::VectorSink sink;
    (void)ops::pack_folder(ops::PackInput{folder, {}, {}, 0}, sink).value();
    seed("extract", "zstd", 1, sink.data);
    // The streamed frame does not name its size; the archive of three small files is well under 1 MiB.
    std::vector<std::uint8_t> tar(1 << 20);
    // A one-shot decompress needs the whole frame and a buffer big enough for it. An error result
    // throws, so a broken pack stops the run instead of writing a truncated seed.
    const std::size_t n = ZSTD_decompress(tar.data(), tar.size(), sink.data.data(), sink.data.size());
    if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
    // Shrinks the buffer to the bytes actually produced.
    tar.resize(n);
    seed("extract", "tar", 0, tar);
}

// Seeds modes 0 to 5 of the vault_file target from the test vault and the bytes of its vault file.
void vault_files(const test::TestVault& v, const std::vector<std::uint8_t>& file) {
    seed("vault_file", "config", 0, vault::serialize_vault_config(v.config));
    seed("vault_file", "index", 1, record::to_compact(kItems));
    seed("vault_file", "journal", 2, record::to_compact(kEntries));
    // The header seed is the first kHeaderSize bytes of a real vault file.
    seed("vault_file", "header", 3, std::span(file).first(store::kHeaderSize));
    // The exact file size and one byte less, so both sides of that boundary are seeded.
    for (std::uint64_t length : {std::uint64_t{store::kVaultFileSize}, std::uint64_t{store::kVaultFileSize - 1}}) {
        std::vector<std::uint8_t> n;
        // Eight bytes, high byte first. A length of 0x0102 gives 00 00 00 00 00 00 01 02.
        for (int i = 7; i >= 0; --i) n.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
        seed("vault_file", "length" + std::to_string(length), 4, n);
    }
    const std::string index = record::to_compact(kItems);
    // A four-byte length, low byte first, with the upper two bytes left at zero, followed by the
    // index text. A 300-byte index gives the prefix 2C 01 00 00.
    std::vector<std::uint8_t> padded{static_cast<std::uint8_t>(index.size()), static_cast<std::uint8_t>(index.size() >> 8), 0, 0};
    padded.insert(padded.end(), index.begin(), index.end());
    seed("vault_file", "padded", 5, padded);
}

// The modes match legacy_vault_fuzz's cases. Mode 0 is the vault.json of a legacy vault written
// with the same password the fuzzer tries. Modes 2 and 4 are plaintext, which the fuzzer seals
// itself.
void legacy() {
    const fs::path data = fuzz::fresh_folder("legacy-data"), home = fuzz::fresh_folder("legacy-home");
    const auto v = test::write_legacy_vault(data, home, "Orange-Vélo-42!");
    seed("legacy_vault", "vault_json", 0, read_text(data / std::string(store::kLegacyConfigName)));
    seed("legacy_vault", "index", 1, test::seal_legacy_index(fuzz::master_key(), kItems));
    seed("legacy_vault", "index_plain", 2, record::to_compact(kItems));
    std::string lines, plain;
    // Each entry goes on its own line, because the fuzzer splits the journal on '\n'.
    for (const auto& e : kEntries) {
        lines += test::legacy_journal_line(fuzz::journal_public(), e) + "\n";
        plain += record::to_compact(e) + "\n";
    }
    seed("legacy_vault", "journal", 3, lines);
    seed("legacy_vault", "journal_plain", 4, plain);
}

// The signed bytes are the same package bytes that update_fuzz serves. The seed is "0.9.0", which
// update_fuzz checks against "0.8.0", so the manifest seed can carry a run through to the
// download.
void updates() {
    const test::SigningKey key(fuzz::signing_seed());
    const std::string signature =
        key.sign("\x7f" "ELF fuzz package", "timestamp:1750000000\tversion:0.9.0\tfile:quillmere");
    const json manifest{{"version", "0.9.0"},
                        {"notes", "Corrections"},
                        {"url", "https://updates.example/quillmere-0.9.0"},
                        {"signature", signature}};
    seed("update", "manifest", manifest.dump());
    seed("update", "signature", signature);
    seed("update", "pubkey", key.public_line());
    // A version with both pre-release and build parts.
    seed("update", "version", "1.2.3-rc.1+build.5");
}

// The secret of kSecretBytes bytes of 0x42 and the time 1'750'000'000 are the same ones totp_fuzz
// uses. The step is 1'750'000'000 / 30 = 58'333'333, so the code seed matches in totp_matches.
void totp_codes() {
    std::vector<std::uint8_t> secret(totp::kSecretBytes, 0x42);
    seed("totp", "code", totp::code_at_step(secret, 1'750'000'000 / 30));
    // U+202F and U+3000 are two of the blanks that the stripping check in totp_fuzz looks for.
    seed("totp", "code_blanks", "\u202F005 924\u3000");
    seed("totp", "secret", totp::encode_base32(secret).view());
    seed("totp", "backup", totp::make_backup_code().view());
}

// Mode 0 holds boxes sealed under the journal-entry and intruder-photo labels. Mode 1 is the
// wrapped private key, mode 2 a photo queue written by the queue writer, and mode 3 the published
// journal-key file.
void journal_boxes() {
    const std::string entry = record::to_compact(kEntries[0]);
    seed("journal_box", "entry_box", 0,
         crypto::seal_journal_box(fuzz::journal_public(), fuzz::bytes_of(entry), store::kLabelLegacyJournalEntry).value());
    seed("journal_box", "photo_box", 0,
         crypto::seal_journal_box(fuzz::journal_public(), bytes("\xFF\xD8\xFF\xD9"), intruder::kLabelIntruderPhoto).value());
    seed("journal_box", "private", 1, fuzz::journal_private_wrapped());

    const fs::path data = fuzz::fresh_folder("photos");
    vault::VaultConfig config;
    // The config carries the journal public key in base64, which is all that publish_journal_key
    // is given beyond the folder.
    config.log_pub = crypto::base64_encode(fuzz::journal_public());
    (void)vault::publish_journal_key(data, 0, config);
    const std::vector<std::uint8_t> jpeg(120, 0xD8);
    // Two photos, 60 seconds apart, so the queue seed holds more than one line.
    intruder::queue_intruder_photo(data, jpeg, 1'750'000'000);
    intruder::queue_intruder_photo(data, jpeg, 1'750'000'060);
    seed("journal_box", "queue", 2, read_text(data / intruder::kPendingPhotosFile));
    seed("journal_box", "pubs", 3, read_text(data / vault::kJournalPubsFile));
}

// The modes match state_files_fuzz's cases 0 to 4, and each file comes from its own writer where
// one exists.
void state_files() {
    const fs::path dir = fuzz::fresh_folder("registry");
    platform::KdeNautilusEntries entries(dir / "registry.json", dir / "share");
    (void)file_manager_entry::shell_register(entries, std::string("/opt/quillmere/quillmere"));
    seed("state_files", "registry", 0, read_text(dir / "registry.json"));
    vault::Disguise d;
    d.enabled = true;
    d.preset = "notes";
    seed("state_files", "appearance", 1, vault::serialize_disguise_pretty(d));
    intruder::PhotoPolicies p;
    p.slots[0] = intruder::PhotoPolicy{true, 2, true};
    seed("state_files", "photo_policy", 2, intruder::serialize_photo_policy(p));
    vault::Throttle t{3, 1'750'000'300, 0, {}};
    vault::add_pending_note(t, 1'750'000'200, "Échec de déverrouillage (PIN), tentative n° 3");
    seed("state_files", "throttle", 3, vault::serialize_throttle(t));
    const std::string blob(96, 'A');
    // The lines vary key order and end one line with CRLF, and the last line is not JSON. This
    // gives the queue reader lines it must leave out.
    seed("state_files", "pending_photos", 4,
         "{\"blob\":\"" + blob + "\",\"ts\":1750000000}\n{\"ts\":3,\"blob\":\"" + blob + "\"}\r\nnot json\n");
}

void app_lock_inputs() {
    seed("app_lock", "stat", 0, "4242 (python3) S 1 4242 4242 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 12345 0 0");
    // The explicit length of 34 keeps the embedded NULs, which a plain C string would stop at. It
    // counts 16 + 1 + 16 + 1.
    seed("app_lock", "cmdline", 1, std::string_view("/usr/bin/python3\0/home/u/outil.py\0", 34));
    seed("app_lock", "shebang", 2, "#!/usr/bin/env python3\nprint(1)\n");
    seed("app_lock", "frozen", 3,
         applock::serialize_frozen_apps({{4242, 12345}, {7, 99}}));
}

// Each hotkey text is also its seed's file name. The last one holds only modifiers.
void hotkeys() {
    for (std::string_view text : {panic::kDefaultPanicHotkey, std::string_view("Ctrl+Shift+F12"),
                                  std::string_view("Alt+Win+9"), std::string_view("Ctrl+Alt")})
        seed("hotkey", std::string(text), text);
}

// Arguments that reach each command's main road; every other command gets
// an empty object.
void dispatcher_inputs() {
    // Settings and features are parsed from their real writers so that set_settings and
    // set_features get complete objects.
    const json settings = json::parse(vault::serialize_app_settings(vault::default_app_settings()));
    json features = json::parse(vault::serialize_feature_settings(vault::default_feature_settings()));
    features["watchedFolders"] = {"@/home/photos"};
    const std::vector<std::pair<std::string, json>> args = {
        {"unlock", {{"password", "Orange-Vélo-42!"}}},
        {"recover", {{"recovery", "@recovery"}, {"newPassword", "Citron-Bateau-77?"}}},
        {"unlock_pin", {{"pin", "482915"}}},
        {"pin_set", {{"pin", "482915"}}},
        {"setup_begin", {{"password", "Citron-Bateau-77?"}, {"second", true}}},
        {"setup_confirm", {{"recovery", "@recovery"}, {"remember", true}}},
        {"regenerate_recovery", {{"password", "Orange-Vélo-42!"}}},
        {"second_vault_delete", {{"password", "Orange-Vélo-42!"}}},
        {"journal_clear", {{"password", "Orange-Vélo-42!"}}},
        {"set_settings", {{"settings", settings}}},
        {"set_features", {{"settings", features}}},
        {"protect", {{"paths", {"@/home/letter.txt"}}}},
        {"restore_item", {{"id", "@item0"}, {"dest", "@/home/restored"}}},
        {"open_readonly", {{"id", "@item1"}}},
        {"forget_item", {{"id", "@item0"}}},
        {"migrate_items", json::object()},
        {"inspect_qmre", {{"path", "@/home/letter.txt"}}},
        {"reveal", {{"path", "@/home/notes.txt"}}},
        {"hello_set", {{"enabled", true}, {"password", "Orange-Vélo-42!"}}},
        {"totp_enable", {{"code", "123456"}}},
        {"totp_disable", {{"code", "123456"}, {"password", "Orange-Vélo-42!"}}},
        {"unlock_totp", {{"code", "123456"}}},
        {"app_lock_allow", json::object()},
    };
    // libFuzzer's dictionary: the names and keys a mutation should keep whole.
    std::string dict;
    // libFuzzer dictionary format: one quoted token per line.
    for (const commands::Command& c : commands::command_table()) dict += "\"" + std::string(c.name) + "\"\n";
    for (const char* key : {"password", "recovery", "newPassword", "pin", "second", "remember", "settings", "paths",
                            "id", "dest", "path", "enabled", "code", "@/", "@item0", "@item1", "@recovery", "U ", "L "})
        dict += "\"" + std::string(key) + "\"\n";
    fs::create_directories(out_root);
    fuzz::write_file(out_root / "dispatcher.dict", dict);
    // Each command gets two seeds, one with the "L" prefix and one with "U". Each seed is the
    // prefix, a space, the command name, a newline, then the JSON arguments. A command missing
    // from args gets {}.
    for (const commands::Command& c : commands::command_table()) {
        json a = json::object();
        for (const auto& [name, value] : args)
            if (name == c.name) a = value;
        for (const char* state : {"L", "U"})
            seed("dispatcher", std::string(state) + "_" + std::string(c.name),
                 std::string(state) + " " + std::string(c.name) + "\n" + a.dump());
    }
    // A name that is absent from the command table, to reach the unknown-command path.
    seed("dispatcher", "unknown", "U no_such_command\n{}");
}

}  // namespace

// Exits with 2 on a wrong argument count. Any exception from a writer or a .value() is printed and
// returns 1.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: qm-fuzz-seeds OUT_DIR\n", stderr);
        return 2;
    }
    out_root = argv[1];
    try {
        const fs::path dir = fuzz::fresh_folder("vault");
        const store::Store st = test::make_test_store(dir);
        const test::TestVault v = test::create_test_vault(st, 0, "Orange-Vélo-42!");
        // Read only after the vault exists, so vault_files can slice a real header from it.
        const auto file = store::read_vault_file(dir).value();
        protected_files();
        records(v.config);
        archives();
        vault_files(v, file);
        legacy();
        updates();
        totp_codes();
        journal_boxes();
        state_files();
        hotkeys();
        app_lock_inputs();
        dispatcher_inputs();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qm-fuzz-seeds: %s\n", e.what());
        return 1;
    }
}
