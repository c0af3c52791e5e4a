// The lock file of a data folder. Another opening of it stands for another
// program here: its locks belong to the opening, not to the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>

#include "common/test_point.hpp"
#include "store/index.hpp"
#include "store/journal.hpp"
#include "store/lock_file.hpp"
#include "store/vault_file.hpp"
#include "support/small_fs.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_fixture.hpp"
#include "support/watchdog.hpp"
#include "vault/half.hpp"

namespace qm::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

const IndexItem kItem{"0123456789abcdef", "x.bin", "", "/home/a/b", "b", crypto::ItemKind::File, 3, 1, 5, 6};

// Each road that rewrites the vault file.
struct Rewrite {
    const char* what;
    std::function<Result<void, CryptoError>(const Store&, const test::TestVault&)> run;
};
const Rewrite kRewrites[] = {
    {"the configuration",
     [](const Store& s, const test::TestVault& v) { return vault::write_half_header(s, 0, v.config, v.master); }},
    {"a journal entry",
     [](const Store& s, const test::TestVault& v) {
         const Entry e{1, "security", "essai", ""};
         return journal_append(s, 0, v.master, std::span(&e, 1));
     }},
    {"the index", [](const Store& s, const test::TestVault& v) { return save_index(s, 0, v.master, {&kItem, 1}); }},
    {"an item with its journal entry",
     [](const Store& s, const test::TestVault& v) -> Result<void, CryptoError> {
         LoadedIndex index;
         const Entry e{1, "protect", "b", ""};
         auto r = change_index_and_journal(s, index, 0, v.master, IndexChange{{}, {kItem}}, std::span(&e, 1));
         if (!r) return Err(r.error().error);
         return {};
     }},
};

class LockFileTest : public ::testing::Test {
protected:
    test::TempDir dir;
    Store store = test::make_test_store(dir.path());
    test::TestVault vault = test::create_test_vault(store, 0, "First-Vault-1");
    fs::path file = vault_file_path(dir.path());
};

TEST_F(LockFileTest, ARewriteWaitsForAnotherWriterThenAnswersInFrench) {
    store.writer_wait = 0ms;
    for (const Rewrite& rw : kRewrites) {
        SCOPED_TRACE(rw.what);
        const Bytes before = read_all(file);
        {
            auto other = claim_lock_byte(dir.path(), LockByte::Writer, 0ms);
            ASSERT_TRUE(other.ok()) << other.error().text;
            auto r = rw.run(store, vault);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), kVaultBusyText);
            EXPECT_EQ(read_all(file), before);
        }
        auto r = rw.run(store, vault);
        EXPECT_TRUE(r.ok()) << r.error().text();
    }
}

// The running program holds its folder and still writes its vault file;
// a second program's claim is what it keeps out.
TEST_F(LockFileTest, TheProgramsClaimIsItsAloneAndLeavesTheWriterFree) {
    store.writer_wait = 0ms;
    {
        auto running = claim_data_folder(dir.path());
        ASSERT_TRUE(running.ok()) << running.error();
        auto second = claim_lock_byte(dir.path(), LockByte::Program, 0ms);
        ASSERT_FALSE(second.ok());
        EXPECT_TRUE(second.error().busy);
        for (const Rewrite& rw : kRewrites) {
            auto r = rw.run(store, vault);
            EXPECT_TRUE(r.ok()) << rw.what << ": " << r.error().text();
        }
    }
    EXPECT_TRUE(claim_lock_byte(dir.path(), LockByte::Program, 0ms).ok());
}

// Programs started on a folder they could not write (the lock file there,
// held shared, or none), which then can be written: the first to write
// takes the folder for itself; the other's rewrites are refused and write
// nothing until the first lets the folder go, and a program started
// meanwhile is turned away.
TEST_F(LockFileTest, ProgramsStartedOnAReadOnlyFolderWriteOneAtATimeOnceItCanBeWritten) {
    store.writer_wait = 0ms;
    const fs::path lock = dir / std::string(kLockFileName);
    const struct {
        const char* what;
        bool lock_file;
    } rows[] = {{"the lock file there", true}, {"no lock file", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.lock_file) std::ofstream(lock) << "";
        if (!row.lock_file) fs::remove(lock);
        std::optional<test::ReadOnlyBind> read_only(std::in_place, dir.path());
        if (!read_only->mounted()) GTEST_SKIP() << "needs root to mount a folder read-only";
        auto first = claim_data_folder(dir.path());
        auto other = claim_data_folder(dir.path());
        ASSERT_TRUE(first.ok() && other.ok());
        EXPECT_EQ(first.value().held(), row.lock_file);
        EXPECT_FALSE(first.value().for_itself());
        store.folder = std::make_shared<DataFolderClaim>(std::move(first).value());
        Store beside = test::make_test_store(dir.path());
        beside.writer_wait = 0ms;
        beside.folder = std::make_shared<DataFolderClaim>(std::move(other).value());
        auto taken = store.folder->take_for_writing(dir.path());
        ASSERT_TRUE(taken.ok()) << taken.error();
        EXPECT_EQ(*taken, DataFolderClaim::Writing::ReadOnly);
        EXPECT_FALSE(fs::exists(lock) && !row.lock_file);
        read_only.reset();

        for (const Rewrite& rw : kRewrites) {
            SCOPED_TRACE(rw.what);
            ASSERT_TRUE(rw.run(store, vault).ok());
            const Bytes before = read_all(file);
            auto refused = rw.run(beside, vault);
            ASSERT_FALSE(refused.ok());
            EXPECT_EQ(refused.error().text(), kFolderHeldText);
            EXPECT_EQ(read_all(file), before);
        }
        EXPECT_TRUE(store.folder->for_itself());
        auto later = claim_data_folder(dir.path());
        ASSERT_FALSE(later.ok());
        EXPECT_EQ(later.error(), kAlreadyOpenText);

        store.folder.reset();  // the first program ends
        for (const Rewrite& rw : kRewrites) EXPECT_TRUE(rw.run(beside, vault).ok()) << rw.what;
        EXPECT_TRUE(beside.folder->for_itself());
    }
}

// Whatever stands in the lock file's place: a French refusal at once, for
// the program's start and for every rewrite, never a wait, a file made
// through a link, or a write without the lock.
TEST(LockFile, SomethingElseInItsPlaceIsRefused) {
    struct Row {
        const char* what;
        std::function<void(const fs::path& lock, const fs::path& dir)> plant;
        bool refused;
    };
    std::vector<Row> rows;
    for (test::Hostile kind : test::kHostileKinds)
        rows.push_back({test::hostile_name(kind), [kind](const fs::path& lock, const fs::path&) {
                            test::plant_hostile(lock, kind);
                        },
                        // A long file is still a plain file of the user: it is never read.
                        kind != test::Hostile::HugeSparse});
    rows.push_back({"a link to a file of the user", [](const fs::path& lock, const fs::path& dir) {
                        std::ofstream(dir / "autre.txt") << "x";
                        fs::remove(lock);
                        fs::create_symlink(dir / "autre.txt", lock);
                    },
                    true});
    rows.push_back({"a link to nothing yet", [](const fs::path& lock, const fs::path& dir) {
                        fs::remove(lock);
                        fs::create_symlink(dir / "ailleurs.lock", lock);
                    },
                    true});
    if (::geteuid() == 0)
        rows.push_back({"a file of another user", [](const fs::path& lock, const fs::path&) {
                            std::ofstream(lock) << "";
                            ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
                        },
                        true});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::TempDir dir;
        Store store = test::make_test_store(dir.path());
        const test::TestVault vault = test::create_test_vault(store, 0, "First-Vault-1");
        const fs::path lock = dir / std::string(kLockFileName);
        row.plant(lock, dir.path());
        const Bytes before = read_all(vault_file_path(dir.path()));
        const std::string refusal = "Fichier de verrou refusé : " + lock.string() +
                                    " n'est pas un fichier ordinaire de l'utilisateur (lien, dossier ou autre propriétaire).";

        Result<DataFolderClaim, std::string> claim = Err(std::string("pas encore"));
        Result<void, CryptoError> write;
        const bool in_time = test::finishes_within(
            10s,
            [&] {
                claim = claim_data_folder(dir.path());
                write = vault::write_half_header(store, 0, vault.config, vault.master);
            },
            [&] {
                // Whatever a hung opening waits for.
                const int fd = ::open(lock.c_str(), O_RDWR | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            });
        EXPECT_TRUE(in_time);
        if (row.refused) {
            ASSERT_FALSE(claim.ok());
            EXPECT_EQ(claim.error(), refusal);
            ASSERT_FALSE(write.ok());
            EXPECT_EQ(write.error().text(), refusal);
            EXPECT_EQ(read_all(vault_file_path(dir.path())), before);
        } else {
            EXPECT_TRUE(claim.ok());
            EXPECT_TRUE(write.ok());
        }
        EXPECT_FALSE(fs::exists(dir / "ailleurs.lock"));
    }
}

// A folder the user may not write: no lock file can be made there, nor a
// vault file renamed into it, so the program opens it without a claim. A
// lock file the user may not open in a folder the user may write is still
// refused: the vault file beside it can be rewritten. Acted out by another
// user, as root passes every permission.
TEST(LockFile, AFolderTheUserCannotWriteOpensWithoutAClaim) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kUser = 65534;
    test::TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    const fs::path closed = dir / "sans-écriture", writable = dir / "verrou-fermé";
    fs::create_directories(closed);
    fs::create_directories(writable);
    std::ofstream(writable / std::string(kLockFileName)) << "";
    for (const fs::path& p : {closed, writable, writable / std::string(kLockFileName)})
        ASSERT_EQ(::chown(p.c_str(), kUser, kUser), 0);
    fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(writable / std::string(kLockFileName), fs::perms::owner_read);
    const std::string refusal =
        "Fichier de verrou " + (writable / std::string(kLockFileName)).string() + " inutilisable : permission refusée.";

    const auto code = test::exit_code_within(30, [&] {
        if (::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0) return 10;
        auto without = claim_data_folder(closed);
        if (!without.ok()) return 1;
        if (without.value().held() || fs::exists(closed / std::string(kLockFileName))) return 2;
        auto refused = claim_data_folder(writable);
        if (refused.ok()) return 3;
        return refused.error() == refusal ? 0 : 4;
    });
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
}

std::function<void(std::string_view)> g_at;
void at_point(std::string_view name) {
    if (g_at) g_at(name);
}

// A file renamed into the lock file's name between a claim's opening and
// its lock is the one every later program locks: the claim ends held on
// it, not on the file it opened first, and a second claim is kept out.
TEST(LockFile, AFileRenamedInItsPlaceMeanwhileIsTheOneHeld) {
    test::TempDir dir;
    const fs::path lock = dir / std::string(kLockFileName);
    int opened = 0;
    g_at = [&](std::string_view name) {
        if (name != "lock-file.opened" || opened++ > 0) return;
        std::ofstream(dir / "remplaçant") << "";
        fs::rename(dir / "remplaçant", lock);
    };
    test_point::set_hook(&at_point);
    auto running = claim_data_folder(dir.path());
    test_point::set_hook(nullptr);
    g_at = nullptr;
    ASSERT_TRUE(running.ok()) << running.error();
    EXPECT_GE(opened, 2);
    auto second = claim_lock_byte(dir.path(), LockByte::Program, 0ms);
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().busy);
}

// The folder remounted read-only under a running program, which opened
// the lock file before: a new start waits for it, then holds the folder
// shared, which still keeps out a program that would write.
TEST(LockFile, InAReadOnlyFolderTheLockFileIsHeldShared) {
    test::TempDir dir;
    const fs::path lock = dir / std::string(kLockFileName);
    const int running = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(running, 0);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{running};
    auto lock_byte0 = [&](short type) {
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        return ::fcntl(running, F_OFD_SETLK, &fl) == 0;
    };
    ASSERT_TRUE(lock_byte0(F_WRLCK));
    test::ReadOnlyBind read_only(dir.path());
    if (!read_only.mounted()) GTEST_SKIP() << "needs root to mount a folder read-only";

    bool waited = false;
    g_at = [&](std::string_view name) {
        if (name != "lock-file.waiting" || waited) return;
        waited = true;
        lock_byte0(F_UNLCK);  // the running program quits
    };
    test_point::set_hook(&at_point);
    auto started = claim_data_folder(dir.path());
    test_point::set_hook(nullptr);
    g_at = nullptr;
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_TRUE(waited);
    EXPECT_TRUE(started.value().held());
    EXPECT_FALSE(lock_byte0(F_WRLCK));
    started.value() = DataFolderClaim{};
    EXPECT_TRUE(lock_byte0(F_WRLCK));
}

}  // namespace
}  // namespace qm::store
