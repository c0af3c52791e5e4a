/*
 * Unit tests for the single vault file, which holds two halves, each with a header, a sealed
 * configuration, an index region and a journal region. The fixture gives each test a fresh
 * temporary directory, a test store and the vault file path. Most tests create a test vault in one
 * half, read the raw bytes back with read_all, and compare them before and after a write. Between
 * them they check unlocking by password and by recovery key, which byte ranges each write may
 * touch, that sealed regions open only in their own place, the capacity limits, the held file copy
 * used during unlock, and how save_config picks its target.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/app_state.hpp"
#include "app/save_config.hpp"
#include "crypto/encoding.hpp"
#include "crypto/kdf.hpp"
#include "crypto/seal.hpp"
#include "platform/random.hpp"
#include "store/index.hpp"
#include "store/journal.hpp"
#include "store/vault_file.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_fixture.hpp"
#include "vault/half.hpp"
#include "vault/keys.hpp"
#include "vault/secret_rules.hpp"

namespace qm::store {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
using app::save_config;
using vault::read_sealed_config;
using vault::write_half_header;

// Reads the whole file as bytes. A file that cannot be opened yields an empty vector, which the
// size comparisons then catch.
Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's contents with b, truncating first so that a shorter buffer leaves no old
// tail; the tests use it to plant damaged or altered files.
void write_all(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Every byte outside [from, to) is the same in both files.
void expect_same_outside(const Bytes& before, const Bytes& after, std::size_t from, std::size_t to) {
    // A change in size is already a failure. The scan below compares index by index and stops at
    // the first differing byte outside the allowed range, so a single report names the earliest
    // offending offset.
    ASSERT_EQ(before.size(), after.size());
    std::size_t first_diff = after.size();
    for (std::size_t i = 0; i < after.size(); ++i)
        if ((i < from || i >= to) && before[i] != after[i]) {
            first_diff = i;
            break;
        }
    // first_diff stays equal to the size only when no such byte was found, which is the passing
    // case.
    EXPECT_EQ(first_diff, after.size()) << "byte changed outside [" << from << ", " << to << ")";
}

// Half 0 is bytes [0, kHalfSize) and half 1 is [kHalfSize, 2 × kHalfSize); the file must hold the
// whole half asked for.
std::span<const std::uint8_t> half_of(const Bytes& file, int half) {
    return std::span(file).subspan(static_cast<std::size_t>(half) * kHalfSize, kHalfSize);
}

// Each test gets a new temporary directory, a store made for it, and the vault file path inside
// that directory, so no files carry over between tests.
class VaultFileTest : public ::testing::Test {
protected:
    test::TempDir dir;
    Store store = test::make_test_store(dir.path());
    fs::path file = vault_file_path(dir.path());
};

TEST_F(VaultFileTest, VaultOpensFromItsHeaderByPasswordAndByRecoveryKey) {
    // The low bit of one random byte picks the half, so both halves get exercised across runs.
    std::uint8_t b = 0;
    platform::random_bytes(&b, 1);
    const int half = b & 1;
    ASSERT_TRUE(init_store(store).ok());
    // Kept to show that creating the vault leaves the other half byte for byte as init_store made
    // it.
    const Bytes random_file = read_all(file);
    const auto v = test::create_test_vault(store, half, "Correct-Horse-42");
    const Bytes bytes = read_all(file);
    const auto h = half_of(bytes, half);

    // Each way names where its salt and its wrapped slot key sit in the half, and the label the
    // envelope was sealed with; the other way's label would not open it.
    struct Way {
        const char* name;
        std::size_t salt_at, env_at;
        std::string_view label;
    };
    const Way ways[] = {{"password", kPwdSaltOffset, kPwdEnvOffset, vault::kLabelSlotPassword},
                        {"recovery key", kRecSaltOffset, kRecEnvOffset, vault::kLabelSlotRecovery}};
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        // Starts as an error, so a branch that never assigned k would fail the ok() check below.
        Result<Key32, std::string> k = Err(std::string("unset"));
        // The salt offset decides the way. The password goes to the KDF as its raw bytes, while
        // the recovery text must first parse into key bytes.
        if (w.salt_at == kPwdSaltOffset) {
            const std::string_view pw = "Correct-Horse-42";
            k = crypto::derive_key({reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()},
                                   h.subspan(w.salt_at, kSaltSize), store.kdf);
        } else {
            auto r = vault::parse_recovery_key(v.recovery_text);
            ASSERT_TRUE(r.has_value());
            k = crypto::derive_key(r->span(), h.subspan(w.salt_at, kSaltSize), store.kdf);
        }
        ASSERT_TRUE(k.ok());
        // Opening the envelope at env_at with the derived key yields the slot key, which must
        // match the one the fixture created; that slot key then decrypts this half's
        // configuration.
        auto s = crypto::open_wrapped_key(*k, h.subspan(w.env_at, kEnvelopeSize), w.label);
        ASSERT_TRUE(s.ok());
        EXPECT_TRUE(*s == v.slot);
        auto cfg = read_sealed_config(h, half, *s);
        ASSERT_TRUE(cfg.ok()) << cfg.error().text();
        EXPECT_EQ(*cfg, v.config);
        // From the configuration back to M.
        auto salt = crypto::base64_decode(w.salt_at == kPwdSaltOffset ? cfg->pwd_salt : cfg->rec_salt);
        ASSERT_TRUE(salt.has_value());
        // The configuration holds a base64 copy of the salt and the master key wrapped under the
        // same derived key, each way under its own label, so either secret leads from the
        // configuration back to the master key.
        auto m = crypto::open_wrapped_key(
            *k, *crypto::base64_decode(w.salt_at == kPwdSaltOffset ? cfg->pwd_wrapped : cfg->rec_wrapped),
            w.salt_at == kPwdSaltOffset ? vault::kLabelMasterPassword : vault::kLabelMasterRecovery);
        ASSERT_TRUE(m.ok());
        EXPECT_TRUE(*m == v.master);
    }
    // A new vault starts with an index and a journal that open under the master key and hold
    // nothing.
    EXPECT_TRUE(load_index(dir.path(), half, v.master)->empty());
    EXPECT_TRUE(load_journal(dir.path(), half, v.master)->empty());
    // The other half is still the random bytes the file was created with.
    const int other = 1 - half;
    EXPECT_TRUE(std::equal(half_of(bytes, other).begin(), half_of(bytes, other).end(),
                           half_of(random_file, other).begin()));
}

TEST_F(VaultFileTest, InitStoreCreatesOnlyWhenNoFileExists) {
    struct Case {
        const char* name;
        std::optional<std::size_t> existing;
        bool ok;
    };
    // Only a file of exactly kVaultFileSize bytes counts as a vault. Any other length, zero
    // included, is reported with the damaged-vault text and left as it is rather than overwritten.
    const Case cases[] = {
        {"no file", std::nullopt, true},
        {"right length", kVaultFileSize, true},
        {"one byte short", kVaultFileSize - 1, false},
        {"one byte long", kVaultFileSize + 1, false},
        {"empty", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no file, then plants one filled with 0x5A when the case gives a
        // length.
        fs::remove(file);
        Bytes before;
        if (c.existing) {
            before.assign(*c.existing, 0x5A);
            write_all(file, before);
        }
        auto r = init_store(store);
        EXPECT_EQ(r.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.error().text(), kDamagedVaultText);
        }
        // The blobs directory is made whether or not the vault file was acceptable.
        EXPECT_TRUE(fs::is_directory(store.blobs_dir));
        const Bytes after = read_all(file);
        // An existing file, sound or not, is never rewritten; a missing one is created at full
        // size.
        if (c.existing)
            EXPECT_EQ(after, before);
        else
            EXPECT_EQ(after.size(), kVaultFileSize);
        // Both checks here go by length alone: a wrongly sized file counts as absent for
        // vault_file_exists and as damaged for read_vault_file.
        EXPECT_EQ(vault_file_exists(dir.path()), after.size() == kVaultFileSize);
        auto read = read_vault_file(dir.path());
        EXPECT_EQ(read.ok(), after.size() == kVaultFileSize);
        if (!read.ok()) {
            EXPECT_EQ(read.error().text(), kDamagedVaultText);
        }
    }
    // With no file at all, the read fails as an Io error and not with the damaged-vault text.
    fs::remove(file);
    auto missing = read_vault_file(dir.path());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), CryptoError::Kind::Io);
    EXPECT_FALSE(vault_file_exists(dir.path()));
}

TEST_F(VaultFileTest, DamagedFileIsSetAsideBeforeCreation) {
    // Sets the file aside while holding the vault file lock, passing in the time that names the
    // moved file.
    auto set_aside = [&](std::int64_t now) {
        auto held = lock_vault_file(store);
        EXPECT_TRUE(held.ok());
        return set_aside_damaged_vault_file(*held, dir.path(), now);
    };
    // A 100-byte file is damaged by its length, so it is renamed to vault.qmv.damaged- followed by
    // the given time, with its bytes kept, and init_store can then create a new file.
    write_all(file, Bytes(100, 1));
    auto moved = set_aside(1'700'000'123);
    ASSERT_TRUE(moved.ok());
    ASSERT_TRUE(moved->has_value());
    EXPECT_EQ(**moved, dir.path() / "vault.qmv.damaged-1700000123");
    EXPECT_EQ(read_all(**moved), Bytes(100, 1));
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(init_store(store).ok());
    const Bytes sound = read_all(file);
    // A full-size file is not damaged: the call succeeds with no path, and the file stays in place
    // unchanged.
    auto kept = set_aside(1'700'000'124);
    ASSERT_TRUE(kept.ok());
    EXPECT_FALSE(kept->has_value());
    EXPECT_EQ(read_all(file), sound);
}

TEST_F(VaultFileTest, EachWriteChangesOnlyItsRange) {
    const auto v0 = test::create_test_vault(store, 0, "First-Vault-1");
    const auto v1 = test::create_test_vault(store, 1, "Second-Vault-2");
    const IndexItem item{"0123456789abcdef", "x.bin", "", "/home/a/b", "b", crypto::ItemKind::File, 3, 1, 5, 6};
    const Entry entry{1'700'000'000, "lock", "Verrouillé (manuel)", "manuel"};
    struct Case {
        const char* name;
        std::function<Result<void, CryptoError>()> write;
        std::size_t from, to;
    };
    // In half 1, the index and journal ranges are the half-0 region offsets shifted by one half.
    const std::size_t h1 = kHalfSize;
    // The header bounds are literal: 65,800 bytes in each half, 0 to 65,800 and 2,687,240 to
    // 2,753,040. The half-1 journal case allows changes from its region start up to the end of the
    // file.
    const Case cases[] = {
        {"header half 1", [&] { return write_half_header(store, 1, v1.config, v1.master); }, 2'687'240, 2'753'040},
        {"header half 0", [&] { return write_half_header(store, 0, v0.config, v0.master); }, 0, 65'800},
        {"index half 0", [&] { return save_index(store, 0, v0.master, std::span(&item, 1)); }, kIndexRegion.offset,
         kIndexRegion.offset + kIndexRegion.size},
        {"index half 1", [&] { return save_index(store, 1, v1.master, std::span(&item, 1)); },
         h1 + kIndexRegion.offset, h1 + kIndexRegion.offset + kIndexRegion.size},
        {"journal half 0", [&] { return save_journal(store, 0, v0.master, std::span(&entry, 1)); },
         kJournalRegion.offset, kJournalRegion.offset + kJournalRegion.size},
        {"journal half 1", [&] { return save_journal(store, 1, v1.master, std::span(&entry, 1)); },
         h1 + kJournalRegion.offset, kVaultFileSize},
    };
    // Each write is checked against the file as the previous case left it. Nothing outside its
    // range may change, and the file must differ afterwards, so a write that did nothing fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = read_all(file);
        ASSERT_TRUE(c.write().ok());
        const Bytes after = read_all(file);
        expect_same_outside(before, after, c.from, c.to);
        EXPECT_NE(before, after);
    }
    // The regions written above still load to what was saved, even after the later writes to other
    // ranges.
    EXPECT_EQ(*load_index(dir.path(), 0, v0.master), std::vector<IndexItem>{item});
    EXPECT_EQ(*load_journal(dir.path(), 1, v1.master), std::vector<Entry>{entry});
}

TEST_F(VaultFileTest, AnIndexChangeKeepsWhatOtherWritersPutInTheFileSinceTheLoad) {
    const auto v0 = test::create_test_vault(store, 0, "First-Vault-1");
    const auto v1 = test::create_test_vault(store, 1, "Second-Vault-2");
    const IndexItem first{"0123456789abcdef", "a.bin", "", "/home/a", "a", crypto::ItemKind::File, 3, 1, 5, 6};
    const IndexItem second{"fedcba9876543210", "b.bin", "", "/home/b", "b", crypto::ItemKind::File, 4, 1, 5, 6};
    const Entry theirs{1'700'000'000, "settings", "Réglages enregistrés", ""};
    const Entry ours{1'700'000'001, "protect", "Sécurisé : b", ""};
    platform::ManualClock clock{1'700'000'100};
    struct Case {
        const char* writer;
        std::function<void()> write;  // after the load, before the change
        std::function<void()> check;  // what it wrote is still there
    };
    // Each writer lands between refresh_index and change_index_and_journal. The change must merge
    // into what is in the file now, not overwrite it with the stale load.
    const Case cases[] = {
        {"nobody", [] {}, [] {}},
        {"a journal append",
         [&] { ASSERT_TRUE(journal_append(store, 0, v0.master, std::span(&theirs, 1), clock).ok()); },
         [&] { EXPECT_EQ(load_journal(dir.path(), 0, v0.master)->front(), theirs); }},
        {"the other vault's index", [&] { ASSERT_TRUE(save_index(store, 1, v1.master, std::span(&first, 1)).ok()); },
         [&] { EXPECT_EQ(*load_index(dir.path(), 1, v1.master), std::vector<IndexItem>{first}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        // Each case resets half 0 to one index item and an empty journal before loading.
        ASSERT_TRUE(save_index(store, 0, v0.master, std::span(&first, 1)).ok());
        ASSERT_TRUE(save_journal(store, 0, v0.master, {}).ok());
        LoadedIndex index;
        ASSERT_TRUE(refresh_index(store, index, 0, v0.master).ok());
        // Right after the load, the copy matches the file.
        EXPECT_TRUE(index_still_kept(store, index));
        c.write();
        // The change adds second, removes nothing, and appends ours to the journal.
        ASSERT_TRUE(change_index_and_journal(store, index, 0, v0.master, IndexChange{{}, {second}},
                                             std::span(&ours, 1), clock)
                        .ok());
        c.check();
        EXPECT_EQ(*load_index(dir.path(), 0, v0.master), (std::vector<IndexItem>{first, second}));
        EXPECT_EQ(load_journal(dir.path(), 0, v0.master)->back(), ours);
        // The copy stands for the file it wrote: the next change reads nothing.
        EXPECT_TRUE(index_still_kept(store, index));
        EXPECT_EQ(index.items, (std::vector<IndexItem>{first, second}));
    }
}


// An unlock reads each half's salt, derives, and reads the rest meanwhile:
// every byte must come from the one file it opened, even when a writer
// replaces the file in between (salt from one, envelope from another would
// turn a right password into a wrong one).
TEST_F(VaultFileTest, AHeldFileIsReadWholeAsItWasWhenOpened) {
    const auto v0 = test::create_test_vault(store, 0, "First-Vault-1");
    const Bytes before = read_all(file);
    // open only opens the file. bytes stay empty until read_all, and read_range reads a slice from
    // that same opened file.
    auto held = VaultFileCopy::open(dir.path());
    ASSERT_TRUE(held.ok());
    std::array<std::uint8_t, kSaltSize> salt{};
    ASSERT_TRUE(held->read_range(kHalfSize + kPwdSaltOffset, salt).ok());
    // Not read yet: nothing to work on, and never taken for the file.
    EXPECT_TRUE(held->bytes().empty());
    EXPECT_FALSE(held->current(dir.path()));

    // A password change rewrites half 0's header after the copy was opened, so the file on disk
    // now differs from what the copy will read.
    vault::VaultConfig changed = v0.config;
    ASSERT_TRUE(vault::set_master_password(changed, v0.master, "Other-Password-9").ok());
    ASSERT_TRUE(write_half_header(store, 0, changed, v0.master).ok());
    ASSERT_NE(read_all(file), before);

    // read_all returns the bytes as they were at open, and the salt read earlier sits at the same
    // place in them, so the salt and the envelope come from one version of the file.
    ASSERT_TRUE(held->read_all().ok());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), held->bytes().begin(), held->bytes().end()));
    EXPECT_TRUE(std::equal(salt.begin(), salt.end(), before.begin() + kHalfSize + kPwdSaltOffset));
    // The file has changed since the open, so the copy is not current.
    EXPECT_FALSE(held->current(dir.path()));
    // A range that reaches one byte past the end of the file is refused.
    EXPECT_FALSE(held->read_range(kVaultFileSize - 1, std::span(salt.data(), 2)).ok());
}
// A copy's memory serves the next copy once it is done with: the next one
// holds nothing of the bytes before its own read, and nothing at all when
// that read fails.
TEST_F(VaultFileTest, ACopyAfterAnotherHoldsOnlyItsOwnRead) {
    (void)test::create_test_vault(store, 0, "First-Vault-1");
    // Snapshot of the file before it is altered, to compare with the first copy.
    const Bytes older = read_all(file);
    {
        auto first = VaultFileCopy::read(dir.path());
        ASSERT_TRUE(first.ok());
        ASSERT_TRUE(std::equal(older.begin(), older.end(), first->bytes().begin(), first->bytes().end()));
    }
    Bytes newer = older;
    // Flipping every 4,096th byte, starting at byte 0, changes content across the whole file while
    // keeping its length, so a copy that kept any old bytes would be caught.
    for (std::size_t i = 0; i < newer.size(); i += 4096) newer[i] ^= 0x5a;
    write_all(file, newer);

    auto second = VaultFileCopy::open(dir.path());
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(second->bytes().empty());
    ASSERT_TRUE(second->read_all().ok());
    EXPECT_TRUE(std::equal(newer.begin(), newer.end(), second->bytes().begin(), second->bytes().end()));
    // Assigning an empty copy lets go of the second copy's bytes before the third one opens.
    second = VaultFileCopy{};

    // Cut short in place between the opening and the read.
    auto third = VaultFileCopy::open(dir.path());
    ASSERT_TRUE(third.ok());
    // resize_file shortens the already opened file in place, so the later read meets a short file.
    fs::resize_file(file, kVaultFileSize / 2);
    // The read fails and leaves the copy both empty and not current.
    EXPECT_FALSE(third->read_all().ok());
    EXPECT_TRUE(third->bytes().empty());
    EXPECT_FALSE(third->current(dir.path()));
}

TEST_F(VaultFileTest, RegionsOpenOnlyInTheirOwnPlace) {
    const auto v = test::create_test_vault(store, 0, "Only-Vault-33");
    const IndexItem item{"0123456789abcdef", "x.bin", "", "", "b", crypto::ItemKind::Folder, 3, 2, 5, std::nullopt};
    ASSERT_TRUE(save_index(store, 0, v.master, std::span(&item, 1)).ok());
    const Bytes sound = read_all(file);

    // Writes the sound bytes with one region, taken from the given half, copied over another
    // place; every case starts again from the sound bytes.
    auto copy_region = [&](const Region& from, int from_half, std::size_t to_offset) {
        Bytes b = sound;
        const auto src = b.begin() + static_cast<std::ptrdiff_t>(from_half * kHalfSize + from.offset);
        std::copy(src, src + static_cast<std::ptrdiff_t>(from.size), b.begin() + static_cast<std::ptrdiff_t>(to_offset));
        write_all(file, b);
    };
    // The configuration copied into half 1.
    copy_region(kConfigRegion, 0, kHalfSize + kConfigRegion.offset);
    // Each Auth result shows that sealed bytes open only at the half and region they were sealed
    // for; once moved, they fail authentication.
    EXPECT_EQ(read_sealed_config(half_of(read_all(file), 1), 1, v.slot).error().kind(), CryptoError::Kind::Auth);
    // The index copied into half 1.
    copy_region(kIndexRegion, 0, kHalfSize + kIndexRegion.offset);
    EXPECT_EQ(load_index(dir.path(), 1, v.master).error().kind(), CryptoError::Kind::Auth);
    // The journal copied over the start of the index region of the same half.
    copy_region(kJournalRegion, 0, kIndexRegion.offset);
    EXPECT_EQ(load_index(dir.path(), 0, v.master).error().kind(), CryptoError::Kind::Auth);
    // The configuration of half 0 does not open as half 1 either.
    write_all(file, sound);
    // With the file restored, half 0's own configuration opens as half 0 but not as half 1, so the
    // half number alone is enough to reject it.
    EXPECT_EQ(read_sealed_config(half_of(sound, 0), 1, v.slot).error().kind(), CryptoError::Kind::Auth);
    EXPECT_TRUE(read_sealed_config(half_of(sound, 0), 0, v.slot).ok());
}

TEST_F(VaultFileTest, HeaderWriteRefusesBadFieldsAndWritesNothing) {
    const auto v = test::create_test_vault(store, 0, "Header-Vault-7");
    const Bytes before = read_all(file);
    struct Case {
        const char* name;
        std::function<void(vault::VaultConfig&)> spoil;
        CryptoError::Kind kind;
    };
    // Malformed fields give Meta errors, while a slot-key envelope that is well formed but does
    // not open under the master key gives an Auth error. In every case the file must stay as it
    // was.
    const Case cases[] = {
        {"no slot", [](vault::VaultConfig& c) { c.slot.reset(); }, CryptoError::Kind::Meta},
        {"15-byte salt", [](vault::VaultConfig& c) { c.pwd_salt = crypto::base64_encode(Bytes(15, 1)); },
         CryptoError::Kind::Meta},
        {"salt not Base64", [](vault::VaultConfig& c) { c.rec_salt = "!!"; }, CryptoError::Kind::Meta},
        {"short envelope", [](vault::VaultConfig& c) { c.slot->rec_env = crypto::base64_encode(Bytes(71, 1)); },
         CryptoError::Kind::Meta},
        {"slot key does not open", [](vault::VaultConfig& c) { c.slot->key_by_master = crypto::random_envelope(); },
         CryptoError::Kind::Auth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vault::VaultConfig cfg = v.config;
        c.spoil(cfg);
        auto r = write_half_header(store, 0, cfg, v.master);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), c.kind);
        EXPECT_EQ(read_all(file), before);
    }
}

TEST_F(VaultFileTest, PinHeaderIsFreshFillerWithoutAFullPinSlot) {
    auto v = test::create_test_vault(store, 0, "Pin-Vault-88");
    v.config.pin = vault::PinData{};  // pin present, but no pinEnv in the slot
    std::vector<Bytes> fillers;
    // The header is written twice with the same configuration. The bytes from kPinSaltOffset to
    // the end of the header must differ between the two writes, so that area gets fresh filler
    // each time.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(write_half_header(store, 0, v.config, v.master).ok());
        const Bytes b = read_all(file);
        fillers.emplace_back(b.begin() + kPinSaltOffset, b.begin() + kHeaderSize);
    }
    EXPECT_NE(fillers[0], fillers[1]);
}

TEST_F(VaultFileTest, ConfigurationCapacity) {
    auto v = test::create_test_vault(store, 0, "Full-Vault-99");
    // Clearing vault_id gives the base size. Padding vault_id with 'a' then brings the serialized
    // configuration to exactly the limit of 65,492 bytes, which must still write.
    v.config.vault_id.clear();
    const std::size_t base = vault::serialize_vault_config(v.config).size();
    const std::size_t limit = kConfigRegion.max_payload();
    ASSERT_EQ(limit, 65'492u);
    v.config.vault_id.assign(limit - base, 'a');
    ASSERT_EQ(vault::serialize_vault_config(v.config).size(), limit);
    ASSERT_TRUE(write_half_header(store, 0, v.config, v.master).ok());
    const Bytes before = read_all(file);
    // One byte more fails with the capacity text and writes nothing.
    v.config.vault_id += 'a';
    auto r = write_half_header(store, 0, v.config, v.master);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), crypto::kCapacityText);
    EXPECT_EQ(read_all(file), before);
}

TEST_F(VaultFileTest, IndexCapacity) {
    const auto v = test::create_test_vault(store, 0, "Full-Index-99");
    std::vector<IndexItem> items(1);
    items[0].id = "0123456789abcdef";
    // The same pattern for the index: one item's compact size is the base, and the name fills the
    // rest up to 2,097,108 bytes. That full item must survive a save and a load unchanged.
    const std::size_t base = record::to_compact(items).size();
    ASSERT_EQ(kIndexRegion.max_payload(), 2'097'108u);
    items[0].name.assign(kIndexRegion.max_payload() - base, 'n');
    ASSERT_TRUE(save_index(store, 0, v.master, items).ok());
    EXPECT_EQ(*load_index(dir.path(), 0, v.master), items);
    const Bytes before = read_all(file);
    // One byte over is refused with the capacity text, and the file is kept as it was.
    items[0].name += 'n';
    auto r = save_index(store, 0, v.master, items);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), crypto::kCapacityText);
    EXPECT_EQ(read_all(file), before);
}

// A sealed payload is one record and white space: whatever else the
// plaintext holds makes the region unreadable (Meta), never a shorter record.
TEST_F(VaultFileTest, SealedPayloadsAcceptOnlyWhiteSpaceAfterTheRecord) {
    auto v = test::create_test_vault(store, 0, "Sealed-Text-99");
    const std::string cfg = vault::serialize_vault_config(v.config);
    const struct {
        const char* name;
        std::string before, after;
        bool reads;
    } cases[] = {
        {"as written", "", "", true},
        {"white space after", "", " \r\n\t", true},
        {"NUL after", "", std::string(1, '\0'), false},
        {"NUL and text after", "", std::string("\0junk", 5), false},
        {"byte-order mark before", "\xEF\xBB\xBF", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The index and journal regions are sealed as an empty list [] wrapped in the same text
        // before and after, so every case tests all three kinds of region.
        ASSERT_TRUE(save_master_region(store, 0, kIndexRegion, v.master, c.before + "[]" + c.after).ok());
        ASSERT_TRUE(save_master_region(store, 0, kJournalRegion, v.master, c.before + "[]" + c.after).ok());
        const std::string text = c.before + cfg + c.after;
        // The configuration is sealed directly, padded to the region size under the half-0 label,
        // and written into place rather than through write_half_header, so the plaintext can carry
        // the extra bytes.
        auto sealed = crypto::seal_padded(v.slot, cfg_label(0),
                                          std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                          kConfigRegion.size);
        ASSERT_TRUE(sealed.ok());
        ASSERT_TRUE(write_half_range(store, 0, kConfigRegion.offset, *sealed).ok());

        const Bytes f = read_all(file);
        auto index = load_index(dir.path(), 0, v.master);
        auto journal = load_journal(dir.path(), 0, v.master);
        auto config = read_sealed_config(half_of(f, 0), 0, v.slot);
        // White space after the record reads as the original. A NUL, text after a NUL, or a
        // leading byte-order mark makes every region fail with the Meta error.
        if (c.reads) {
            EXPECT_TRUE(index.ok() && index->empty());
            EXPECT_TRUE(journal.ok() && journal->empty());
            ASSERT_TRUE(config.ok());
            EXPECT_EQ(*config, v.config);
        } else {
            ASSERT_FALSE(index.ok());
            EXPECT_EQ(index.error(), CryptoError::meta());
            ASSERT_FALSE(journal.ok());
            EXPECT_EQ(journal.error(), CryptoError::meta());
            ASSERT_FALSE(config.ok());
            EXPECT_EQ(config.error(), CryptoError::meta());
        }
    }
}

TEST_F(VaultFileTest, SaveConfigChoosesItsTarget) {
    struct Case {
        const char* name;
        bool key, half, legacy;
        const char* expected;  // "half", "json" or the error text
    };
    // A master key with a half writes the sealed configuration in that half, even with the legacy
    // flag. With no half, the legacy flag sends it to vault.json, key or not, and leaves the vault
    // file untouched. Otherwise it fails with the locked text and writes neither.
    const Case cases[] = {
        {"open store session", true, true, false, "half"},
        {"open store session, legacy flag too", true, true, true, "half"},
        {"older single-file vault", false, false, true, "json"},
        {"key without half, legacy", true, false, true, "json"},
        {"locked", false, true, false, "Coffre verrouillé."},
        {"nothing", false, false, false, "Coffre verrouillé."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own app state and vault in a fresh directory, so no vault.json from
        // an earlier case is left behind.
        test::TempDir d;
        app::AppState app(d.path(), d / "blobs", crypto::kTestKdf);
        const auto v = test::create_test_vault(app.store, 0, "Save-Config-11");
        const Bytes before = read_all(vault_file_path(d.path()));
        vault::VaultConfig changed = v.config;
        // A changed autolock setting shows whether the half's sealed configuration was rewritten.
        changed.settings.autolock_minutes = 42;
        std::optional<Key32> key;
        if (c.key) key = v.master;
        auto r = save_config(app, c.half ? std::optional<int>(0) : std::nullopt, changed, key, c.legacy);
        const std::string expected = c.expected;
        const bool json = fs::exists(d / "vault.json");
        if (expected == "half") {
            ASSERT_TRUE(r.ok());
            EXPECT_FALSE(json);
            auto cfg = read_sealed_config(half_of(read_all(vault_file_path(d.path())), 0), 0, v.slot);
            EXPECT_EQ(cfg->settings.autolock_minutes, 42u);
        } else if (expected == "json") {
            ASSERT_TRUE(r.ok());
            EXPECT_TRUE(json);
            EXPECT_EQ(read_all(vault_file_path(d.path())), before);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), expected);
            EXPECT_FALSE(json);
            EXPECT_EQ(read_all(vault_file_path(d.path())), before);
        }
    }
}

}  // namespace
}  // namespace qm::store
