// Forgetting and deleting the vault of the other half, seen from the open
// vault: the open vault's half and content never change, the other one's go.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "app/app_state.hpp"
#include "store/atomic.hpp"
#include "store/index.hpp"
#include "store/vault_file.hpp"
#include "support/core_fixture.hpp"
#include "support/file_text.hpp"
#include "support/tree_snapshot.hpp"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

class SecondVaultTest : public CoreFixture {
protected:
    int open_half() { return *core->state().session.lock()->store_half; }
    fs::path blobs() const { return core->state().store.blobs_dir; }

    std::vector<std::uint8_t> half_bytes(int half) {
        auto file = store::read_vault_file(core->state().store.dir);
        EXPECT_TRUE(file.ok());
        if (!file.ok()) return {};
        const auto start = file->begin() + static_cast<std::ptrdiff_t>(half * store::kHalfSize);
        return {start, start + static_cast<std::ptrdiff_t>(store::kHalfSize)};
    }
    // The index and journal regions: everything of a half but its header and
    // configuration, which a save of the configuration re-seals.
    std::vector<std::uint8_t> content_regions(int half) {
        auto all = half_bytes(half);
        return {all.begin() + static_cast<std::ptrdiff_t>(store::kIndexRegion.offset), all.end()};
    }
    vault::VaultConfig open_config() { return *core->state().session.lock()->config; }

    // Protects one new file of the test's home; answers the blob file name.
    std::string protect_file(const std::string& name) {
        const fs::path source = dir / "home" / name;
        write_test_file(source, "contenu de " + name);
        auto r = call("protect", {{"paths", json::array({source.string()})}});
        EXPECT_TRUE(r.ok() && r.value()[0]["ok"].get<bool>()) << (r.ok() ? r.value().dump() : r.error());
        auto open = app::require_unlocked(core->state());
        auto index = store::load_index(core->state().store.dir, open->half, open->key);
        for (const auto& item : *index)
            if (item.name == name) return item.blob + ".bin";
        ADD_FAILURE() << name << " not in the index";
        return {};
    }
    bool blob_exists(const std::string& file) { return fs::exists(blobs() / file); }
    json delete_second(const char* password) {
        auto r = call("second_vault_delete", {{"password", password}});
        return r.ok() ? r.value() : json(r.error());
    }
};

TEST_F(SecondVaultTest, DeleteDestroysOnlyTheOtherVault) {
    create_vault();
    const int first = open_half();
    const std::string mine = protect_file("a.txt");
    const std::string second_key = create_second_vault();
    lock_and_unlock(kSecondPassword);
    const std::string theirs = protect_file("b.txt");
    lock_and_unlock(kVaultPassword);
    ASSERT_TRUE(call("second_vault_status").value().is_number());

    // A wrong password is an attempt like any other and touches nothing.
    const auto other_before = half_bytes(1 - first);
    EXPECT_EQ(delete_second(kWrongPassword), "Mot de passe incorrect.");
    EXPECT_EQ(failures(), 1u);
    EXPECT_EQ(half_bytes(1 - first), other_before);
    EXPECT_TRUE(blob_exists(theirs));

    const auto mine_before = content_regions(first);
    vault::VaultConfig expected = open_config();
    EXPECT_EQ(delete_second(kVaultPassword), 1);
    EXPECT_EQ(failures(), 0u);
    EXPECT_TRUE(blob_exists(mine));
    EXPECT_FALSE(blob_exists(theirs));
    EXPECT_EQ(content_regions(first), mine_before);
    expected.second_vault_note.reset();
    EXPECT_EQ(open_config(), expected);
    const auto other_after = half_bytes(1 - first);
    std::size_t same = 0;
    for (std::size_t i = 0; i < other_after.size(); ++i) same += other_after[i] == other_before[i];
    EXPECT_LT(same, other_after.size() / 100);  // fresh random bytes throughout
    EXPECT_TRUE(call("second_vault_status").value().is_null());

    ASSERT_TRUE(call("lock").ok());
    EXPECT_EQ(error_of("unlock", {{"password", kSecondPassword}}), "Mot de passe incorrect.");
    EXPECT_EQ(error_of("recover", {{"recovery", second_key}, {"newPassword", "Lilas-Fenêtre-58;"}}),
              "Clé de récupération incorrecte.");
    ASSERT_TRUE(call("unlock", {{"password", kVaultPassword}}).ok());
    EXPECT_TRUE(call("second_vault_status").value().is_null());  // the removal was saved
    auto items = call("list_items").value();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0]["stored"].get<bool>());
}

// Without a note there is nothing to save: neither command changes a byte of
// the open vault's half.
TEST_F(SecondVaultTest, WithoutANoteTheOpenHalfStaysByteIdentical) {
    create_vault();
    const int first = open_half();
    protect_file("a.txt");
    create_second_vault(kSecondPassword, false);
    const auto before = half_bytes(first);
    EXPECT_TRUE(call("second_vault_forget").value().is_null());
    EXPECT_EQ(half_bytes(first), before);
    EXPECT_EQ(delete_second(kVaultPassword), 0);
    EXPECT_EQ(half_bytes(first), before);
    ASSERT_TRUE(call("lock").ok());
    EXPECT_EQ(error_of("unlock", {{"password", kSecondPassword}}), "Mot de passe incorrect.");
}

TEST_F(SecondVaultTest, ForgetDropsOnlyTheNote) {
    create_vault();
    const int first = open_half();
    create_second_vault();
    const auto content = content_regions(first);
    vault::VaultConfig expected = open_config();
    expected.second_vault_note.reset();
    EXPECT_TRUE(call("second_vault_forget").value().is_null());
    EXPECT_EQ(open_config(), expected);
    EXPECT_EQ(content_regions(first), content);
    lock_and_unlock(kVaultPassword);
    EXPECT_TRUE(call("second_vault_status").value().is_null());
    lock_and_unlock(kSecondPassword);  // the second vault itself is still there
}

// From the second vault, the first is the other one.
TEST_F(SecondVaultTest, RunFromTheSecondVaultDestroysTheFirst) {
    create_vault();
    const std::string first_blob = protect_file("a.txt");
    create_second_vault();
    lock_and_unlock(kSecondPassword);
    const std::string second_blob = protect_file("b.txt");
    const auto mine_before = content_regions(open_half());
    EXPECT_EQ(delete_second(kSecondPassword), 1);
    EXPECT_FALSE(blob_exists(first_blob));
    EXPECT_TRUE(blob_exists(second_blob));
    EXPECT_EQ(content_regions(open_half()), mine_before);
    ASSERT_TRUE(call("lock").ok());
    EXPECT_EQ(error_of("unlock", {{"password", kVaultPassword}}), "Mot de passe incorrect.");
}

// Only files that are certainly the other vault's content are wiped: not a
// sub-folder, a link, a file with another name elsewhere, a photo, or a file
// of the open vault that no index names, even damaged past its file key.
TEST_F(SecondVaultTest, LeavesAloneWhatIsNotCertainlyContent) {
    create_vault();
    const std::string mine = protect_file("a.txt");
    std::string damaged = file_text(blobs() / mine);
    damaged[130] = static_cast<char>(damaged[130] ^ 0x01);  // inside the sealed metadata
    write_test_file(blobs() / "abîmé.bin", damaged);
    const fs::path outside = dir / "outside";
    write_test_file(outside / "linked.txt", "à garder");
    write_test_file(outside / "hard.txt", "à garder aussi");
    write_test_file(blobs() / "sous-dossier" / "x.bin", "dossier");
    fs::create_symlink(outside / "linked.txt", blobs() / "lien.bin");
    fs::create_hard_link(outside / "hard.txt", blobs() / "dur.bin");
    write_test_file(blobs() / "0123abcd.jpg", "photo");
    write_test_file(blobs() / "orphelin.bin", "de l'autre coffre");
    const auto outside_before = snapshot_tree(outside);

    EXPECT_EQ(delete_second(kVaultPassword), 1);
    EXPECT_FALSE(fs::exists(blobs() / "orphelin.bin"));
    for (const char* kept : {"sous-dossier/x.bin", "lien.bin", "dur.bin", "0123abcd.jpg", "abîmé.bin"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(blobs() / kept))) << kept;
    EXPECT_TRUE(blob_exists(mine));
    EXPECT_EQ(snapshot_tree(outside), outside_before);
}

// A backup of the vault file put back while no vault was open (the user's
// right) names none of the items protected since. Their encrypted files are
// the only copies and open with the open vault's key: the deletion keeps
// them, wipes only the other vault's files and counts only those.
struct RestoredBackup {
    const char* name;
    bool while_closed;  // else while locked
    bool second_vault;  // holding two files
};

void PrintTo(const RestoredBackup& row, std::ostream* os) { *os << row.name; }

class DeletionAfterABackupPutBack : public SecondVaultTest, public ::testing::WithParamInterface<RestoredBackup> {
protected:
    void put_back_and_unlock(const std::vector<std::uint8_t>& backup) {
        if (GetParam().while_closed) {
            core->shutdown();
            core.reset();
            ASSERT_TRUE(store::write_atomic(vault_file(), backup));
            start(crypto::kTestKdf);
        } else {
            ASSERT_TRUE(call("lock").ok());
            ASSERT_TRUE(store::write_atomic(vault_file(), backup));
        }
        auto r = call("unlock", {{"password", kVaultPassword}});
        ASSERT_TRUE(r.ok()) << r.error();
    }
};

TEST_P(DeletionAfterABackupPutBack, KeepsTheOpenVaultsUnnamedFilesAndWipesOnlyTheOthers) {
    create_vault();
    std::vector<std::string> theirs;
    if (GetParam().second_vault) {
        create_second_vault();
        lock_and_unlock(kSecondPassword);
        theirs = {protect_file("s0.txt"), protect_file("s1.txt")};
        lock_and_unlock(kVaultPassword);
    }
    std::vector<std::string> named;
    for (const char* name : {"a0.txt", "a1.txt", "a2.txt"}) named.push_back(protect_file(name));
    auto backup = store::read_vault_file(core->state().store.dir);
    ASSERT_TRUE(backup.ok());
    std::map<std::string, std::string> unnamed;  // item name -> its blob file
    std::map<std::string, std::string> unnamed_bytes;
    for (const char* name : {"b0.txt", "b1.txt", "b2.txt", "b3.txt", "b4.txt"}) {
        unnamed[name] = protect_file(name);
        unnamed_bytes[name] = file_text(blobs() / unnamed[name]);
        ASSERT_FALSE(fs::exists(dir / "home" / name));  // the encrypted file is the only copy
    }
    put_back_and_unlock(backup.value());
    ASSERT_EQ(call("list_items").value().size(), named.size());

    EXPECT_EQ(delete_second(kVaultPassword), theirs.size());
    for (const auto& [name, blob] : unnamed) EXPECT_TRUE(file_text(blobs() / blob) == unnamed_bytes[name]) << name;
    for (const auto& blob : theirs) EXPECT_FALSE(blob_exists(blob)) << blob;
    for (const auto& blob : named) EXPECT_TRUE(blob_exists(blob)) << blob;

    // What the user can do with such a file: copied out as a ".qmre", it
    // imports again.
    const fs::path copy = dir / "home" / "b3.txt.qmre";
    fs::copy_file(blobs() / unnamed["b3.txt"], copy);
    auto imported = call("protect", {{"paths", json::array({copy.string()})}});
    ASSERT_TRUE(imported.ok() && imported.value()[0]["ok"].get<bool>())
        << (imported.ok() ? imported.value().dump() : imported.error());
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(file_text(blobs() / unnamed["b3.txt"]) == unnamed_bytes["b3.txt"]);
    const json items = call("list_items").value();
    for (const auto& item : items) {
        if (item["name"] != "b3.txt") continue;
        const fs::path dest = dir / "restored";
        fs::create_directories(dest);
        auto restored = call("restore_item", {{"id", item["id"]}, {"dest", dest.string()}});
        ASSERT_TRUE(restored.ok()) << restored.error();
        EXPECT_EQ(file_text(restored.value().get<std::string>()), "contenu de b3.txt");
        return;
    }
    ADD_FAILURE() << "the imported file is not listed";
}

INSTANTIATE_TEST_SUITE_P(
    OlderVaultFile, DeletionAfterABackupPutBack,
    ::testing::Values(RestoredBackup{"WhileLockedWithASecondVault", false, true},
                      RestoredBackup{"WhileLockedWithoutASecondVault", false, false},
                      RestoredBackup{"WhileClosedWithASecondVault", true, true},
                      RestoredBackup{"WhileClosedWithoutASecondVault", true, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SecondVaultTest, Refusals) {
    EXPECT_EQ(error_of("second_vault_forget"), "Coffre verrouillé : déverrouillez Quillmere d'abord.");
    EXPECT_EQ(delete_second(kVaultPassword), "Coffre verrouillé : déverrouillez Quillmere d'abord.");
    EXPECT_EQ(error_of("second_vault_delete", json::object()),
              "invalid args `password` for command `second_vault_delete`: command second_vault_delete missing "
              "required key password");
    create_vault();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(delete_second(kWrongPassword), "Mot de passe incorrect.");
    EXPECT_EQ(delete_second(kVaultPassword), "Trop de tentatives. Réessayez dans 30 s.");
    // A vault file of another length, put there while the vault is open:
    // the program's own file is put back before anything is wiped.
    clock.advance(30);
    write_test_file(blobs() / "orphelin.bin", "x");
    fs::resize_file(vault_file(), store::kVaultFileSize + 1);
    EXPECT_EQ(delete_second(kVaultPassword), 1);
    EXPECT_FALSE(fs::exists(blobs() / "orphelin.bin"));
    EXPECT_EQ(fs::file_size(vault_file()), store::kVaultFileSize);
}

}  // namespace
}  // namespace qm::test
