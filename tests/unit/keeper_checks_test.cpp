// The vault file's keeper at the edges of its states: a copy kept across a
// lock that could not put it back, a folder taken late by a program started
// read-only, a PIN typed while the vault is open, the lock's own put-back,
// and the compare that makes a write count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "platform/user_key_store.hpp"
#include "store/journal.hpp"
#include "store/kept_file.hpp"
#include "store/user_bound.hpp"
#include "store/vault_file.hpp"
#include "support/file_text.hpp"
#include "support/kept_vault_fixture.hpp"
#include "support/open_vault.hpp"
#include "support/point_hook.hpp"
#include "support/small_fs.hpp"
#include "support/tree_snapshot.hpp"
#include "support/watchdog.hpp"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr const char* kPin = "482913";
using test::PrintTo;  // the rows' own, from the shared fixture

class KeeperChecks : public KeptVaultFixture {
protected:
    static std::vector<std::string> names(const std::vector<fs::path>& files) {
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(f.filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // The open vault lists exactly `wanted` (sorted), and each item restores
    // its content (its own name): the last look of a test.
    void expect_restores(const std::vector<std::string>& wanted) {
        std::vector<Holding> holdings;
        for (const auto& name : wanted) holdings.emplace_back(name, name);
        expect_holds(std::move(holdings));
    }

    // Another program on the same folders, started as the fixture starts its own.
    std::unique_ptr<commands::CoreImpl> start_another() {
        store::Paths paths{data(), dir / "local", dir / "run" / "Quillmere"};
        auto seams = std::make_shared<app::HostSeams>();
        seams->dialogs = dialogs;
        commands::CoreOptions options{{"quillmere"}, true, nullptr, seams};
        auto started = commands::start_core_with(std::move(options), paths, clock);
        EXPECT_TRUE(started.ok()) << started.error();
        return started.ok() ? std::move(started).value() : nullptr;
    }
};

// ---- a copy kept across a lock ---------------------------------------------

// Files protected after an older copy was taken, the copy put at the name,
// and a lock while the folder cannot be written: the lock keeps the
// program's copy. Writable again after.
class KeptAcrossALock : public KeeperChecks {
protected:
    void SetUp() override {}
    void TearDown() override { core.reset(); }  // before the small disk goes

    // After `before_lock` (the vault open): the files, or none when the
    // folder could not be made read-only.
    std::vector<fs::path> lock_while_unwritable(const std::function<void()>& before_lock = {}) {
        recovery_key = create_vault();
        if (before_lock) before_lock();
        const auto older = file_bytes();
        const auto files = sources("f", 3);
        protect_all(files);
        EXPECT_TRUE(put_back_file(vault_file(), older,
                                  unwritable == Unwritable::FullDisk ? PutBack::WrittenInPlace : PutBack::Renamed));
        if (!lock_unwritable([&] { EXPECT_TRUE(file_bytes() == older) << "the lock could write the folder after all"; }))
            return {};
        return files;
    }

    std::string recovery_key;
};

// The recovery key and the PIN read the vault file on their own: the copy
// the lock kept goes back before they read it, as before the password's.
enum class Road { Recovery, Pin };

struct RoadCase {
    const char* name;
    Road road;
    Unwritable unwritable;
};

class UnlockRoadAfterAKeptCopy : public KeptAcrossALock, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(UnlockRoadAfterAKeptCopy, PutsTheCopyBackBeforeItReadsTheFile) {
    const RoadCase& c = GetParam();
    start_on(c.unwritable);
    if (IsSkipped()) return;
    const auto files = lock_while_unwritable([&] {
        if (c.road == Road::Pin) {
            ASSERT_TRUE(call("pin_set", {{"pin", kPin}}).ok());
        }
    });
    if (files.empty()) GTEST_SKIP() << "needs root to mount the data folder read-only";

    if (c.road == Road::Recovery) {
        auto r = call("recover", {{"recovery", recovery_key}, {"newPassword", kNewPassword}});
        ASSERT_TRUE(r.ok()) << r.error();
    } else {
        auto r = call("unlock_pin", {{"pin", kPin}});
        ASSERT_TRUE(r.ok()) << r.error();
    }
    EXPECT_EQ(replaced(), 1);
    EXPECT_EQ(listed(), names(files));
    lock_and_unlock(c.road == Road::Recovery ? kNewPassword : kVaultPassword);
    EXPECT_EQ(replaced(), 1);
    expect_restores(names(files));
}

INSTANTIATE_TEST_SUITE_P(
    KeeperChecks, UnlockRoadAfterAKeptCopy,
    ::testing::Values(RoadCase{"RecoveryAfterAReadOnlyLock", Road::Recovery, Unwritable::ReadOnly},
                      RoadCase{"RecoveryAfterAFullDiskLock", Road::Recovery, Unwritable::FullDisk},
                      RoadCase{"PinAfterAReadOnlyLock", Road::Pin, Unwritable::ReadOnly},
                      RoadCase{"PinAfterAFullDiskLock", Road::Pin, Unwritable::FullDisk}),
    by_name);

// No file at the name while the copy waits: a vault is there all the same,
// and no first vault is set up in its place.
class NoFileWhileACopyIsKept : public KeptAcrossALock, public ::testing::WithParamInterface<Unwritable> {};

TEST_P(NoFileWhileACopyIsKept, TheVaultIsThereAndNoFirstVaultIsMade) {
    start_on(GetParam());
    if (IsSkipped()) return;
    const auto files = lock_while_unwritable();
    if (files.empty()) GTEST_SKIP() << "needs root to mount the data folder read-only";
    fs::remove(vault_file());

    EXPECT_EQ(call("status").value()["initialized"], true);
    auto begun = call("setup_begin", {{"password", kSecondPassword}});
    EXPECT_FALSE(begun.ok());
    EXPECT_EQ(begun.ok() ? std::string() : begun.error(), "Un coffre existe déjà.");
    // A set-up that got through is confirmed as the wizard would.
    if (begun.ok()) (void)call("setup_confirm", {{"recovery", begun.value()}});
    EXPECT_FALSE(fs::exists(vault_file()));

    unlock(kVaultPassword);
    EXPECT_EQ(replaced(), 1);
    expect_restores(names(files));
}

INSTANTIATE_TEST_SUITE_P(KeeperChecks, NoFileWhileACopyIsKept,
                         ::testing::Values(Unwritable::ReadOnly, Unwritable::FullDisk), by_print);

// ---- a folder taken late ----------------------------------------------------

// Two programs started on a data folder neither could write, then
// writable: the first writes and holds the folder; the other's write is
// refused and its lock cannot put its copy back, so it keeps it. Once the
// first quits, the other takes the folder at its unlock: the copy it kept
// was read while the first could write, and goes; the first's file is the
// one it opens.
enum class LockAtStart { Present, Missing };

void PrintTo(LockAtStart l, std::ostream* os) { *os << (l == LockAtStart::Present ? "LockFileHeldShared" : "NoLockFile"); }

class FolderTakenLate : public KeeperChecks, public ::testing::WithParamInterface<LockAtStart> {};

TEST_P(FolderTakenLate, ACopyKeptAcrossTheRefusedLockIsForgotten) {
    create_vault();
    core.reset();
    if (GetParam() == LockAtStart::Missing) fs::remove(data() / std::string(store::kLockFileName));
    std::optional<ReadOnlyBind> read_only(std::in_place, data());
    if (!read_only->mounted()) GTEST_SKIP() << "needs root to mount the data folder read-only";
    start(crypto::kTestKdf);
    ASSERT_TRUE(core);
    std::unique_ptr<commands::CoreImpl> other = start_another();
    ASSERT_TRUE(other);
    ends_within(120s, "two programs started read-only", [&] {
        ASSERT_TRUE(call("unlock", {{"password", kVaultPassword}}).ok());
        ASSERT_TRUE(call_core(*other, "unlock", {{"password", kVaultPassword}}).ok());
        read_only.reset();

        const auto first = source("premier.txt");
        protect_all({first});
        const auto refused = source("refusé.txt");
        const json answer = protect({refused}, other.get());
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0]["ok"], false) << answer.dump();
        ASSERT_TRUE(call_core(*other, "lock").ok());
        core.reset();

        ASSERT_TRUE(call_core(*other, "unlock", {{"password", kVaultPassword}}).ok());
        EXPECT_EQ(listed(other.get()), std::vector<std::string>{"premier.txt"});
        other.reset();
        start(crypto::kTestKdf);
        ASSERT_TRUE(core);
        unlock(kVaultPassword);
        expect_restores({"premier.txt"});
    });
}

INSTANTIATE_TEST_SUITE_P(KeeperChecks, FolderTakenLate, ::testing::Values(LockAtStart::Present, LockAtStart::Missing),
                         by_print);

// ---- a PIN typed while the vault is open -------------------------------------

// The user-bound protection as the Secret Service double serves it, with a
// word at the first key asked for: the PIN road's device key, asked for
// after the road looked at the vault file and before it reads it.
class AskedKeyStore final : public platform::UserKeyStore {
public:
    AskedKeyStore(FakeUserKeyStore& keys, std::function<void()> first) : keys_(keys), first_(std::move(first)) {}
    Result<Key32, std::string> user_key(bool create) override {
        if (first_) std::exchange(first_, nullptr)();
        return keys_.user_key(create);
    }

private:
    FakeUserKeyStore& keys_;
    std::function<void()> first_;
};

// An older copy renamed in right after the road's look at the file: the PIN
// opens the vault from that copy, which must not become the open vault's
// file.
TEST_F(KeeperChecks, APinTypedWhileOpenDoesNotAdoptACopyRenamedInAfterItsLook) {
    create_vault();
    ASSERT_TRUE(call("pin_set", {{"pin", kPin}}).ok());
    const auto a = source("A.txt"), b = source("B.txt"), c = source("C.txt");
    protect_all({a});
    const auto older = file_bytes();
    protect_all({b});
    bool put = false;
    {
        // The device key is asked for again only once its cache is gone.
        store::clear_device_key_cache();
        const auto installed = platform::installed_user_key_store();
        platform::install_user_key_store(std::make_shared<AskedKeyStore>(
            protection.fake(), [&] { put = put_back_file(vault_file(), older, PutBack::Renamed); }));
        auto r = call("unlock_pin", {{"pin", kPin}});
        platform::install_user_key_store(installed);
        ASSERT_TRUE(r.ok()) << r.error();
    }
    ASSERT_TRUE(put) << "the device key was not asked for";
    protect_all({c});
    EXPECT_EQ(listed(), names({a, b, c}));
    lock_and_unlock(kVaultPassword);
    EXPECT_EQ(replaced(), 1);
    expect_restores(names({a, b, c}));
}

// ---- the lock's own put-back ---------------------------------------------------

// An older copy renamed in after the lock wrote its own journal entry: the
// lock's close puts the program's copy back without the key, and the
// vault's journal tells of it once, at the next unlock.
TEST_F(KeeperChecks, APutBackMadeByTheLocksCloseIsToldOnceAtTheNextUnlock) {
    create_vault();
    const auto a = source("A.txt"), b = source("B.txt");
    protect_all({a});
    const auto older = file_bytes();
    protect_all({b});
    bool counted = false, entry_written = false, put = false;
    {
        PointHook hook([&](std::string_view point) {
            if (point == "lock.counted") counted = true;
            if (point == "vault-file.written" && counted) entry_written = true;
            // The close's claim on the file, the lock's entry written.
            if (point == "lock-file.opened" && entry_written && !put) put = put_back_file(vault_file(), older, PutBack::Renamed);
        });
        ASSERT_TRUE(call("lock").ok());
    }
    ASSERT_TRUE(put) << "the lock wrote no entry, or its close took no claim";
    EXPECT_FALSE(file_bytes() == older) << "the lock's close left the older copy";
    unlock(kVaultPassword);
    EXPECT_EQ(replaced(), 1);
    lock_and_unlock(kVaultPassword);
    EXPECT_EQ(replaced(), 1);
    expect_restores(names({a, b}));
}

// ---- a write that never holds ---------------------------------------------------

// Another program changes one byte of the file right after each of the
// program's renames: the write never holds, so nothing relies on it. The
// path is answered as not protected and its source stays.
TEST_F(KeeperChecks, AWriteChangedAfterEachOfItsRenamesFails) {
    create_vault();
    const auto a = source("A.txt");
    const std::size_t index_byte =
        static_cast<std::size_t>(*core->state().session.lock()->store_half) * store::kHalfSize +
        store::kIndexRegion.offset + 4096;
    int changed = 0;
    json answer;
    {
        PointHook hook([&](std::string_view point) {
            if (point == "vault-file.written") changed += flip_bit(vault_file(), index_byte);
        });
        answer = protect({a});
    }
    EXPECT_GT(changed, 1) << "written over only once";
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0]["ok"], false) << answer.dump();
    EXPECT_EQ(answer[0].value("message", "").find("sécurisé"), std::string::npos) << answer.dump();
    EXPECT_EQ(file_text(a), "A.txt");

    lock_and_unlock(kVaultPassword);
    EXPECT_EQ(listed(), std::vector<std::string>{});
    protect_all({a});
    EXPECT_EQ(listed(), std::vector<std::string>{"A.txt"});
}

// ---- the compare that makes a write count ----------------------------------------

// One byte changed in place right after the program's rename, at either end
// of the file or between its halves: the file is compared whole before the
// write counts, so it is written over, and the journal tells of it.
struct ByteCase {
    const char* name;
    std::size_t offset;
};

class AByteChangedAfterTheRename : public ::testing::TestWithParam<ByteCase> {};

TEST_P(AByteChangedAfterTheRename, IsWrittenOverBeforeTheWriteCounts) {
    OpenVault t;
    const fs::path dir = t.state->store.dir;
    std::vector<std::uint8_t> written;
    {
        PointHook hook([&](std::string_view point) {
            if (point != "vault-file.written" || !written.empty()) return;
            auto bytes = store::read_vault_file(dir);
            if (!bytes.ok() || !flip_bit(store::vault_file_path(dir), GetParam().offset)) return;
            written = std::move(bytes).value();
        });
        const store::Entry e{t.clock.now_unix(), "security", "écrit juste avant le changement", ""};
        ASSERT_TRUE(store::journal_append(t.state->store, 0, t.vault.master, std::span(&e, 1), t.clock));
    }
    ASSERT_FALSE(written.empty()) << "the write was not reached";
    auto now = store::read_vault_file(dir);
    ASSERT_TRUE(now.ok());
    EXPECT_TRUE(*now == written) << "the changed byte was left";
    const store::JournalKey key{0, t.vault.master, t.clock};
    ASSERT_TRUE(store::keep_vault_file(t.state->store, &key));
    const auto details = t.journal_details();
    EXPECT_EQ(std::count(details.begin(), details.end(), std::string(store::kPutBackDetail)), 1);
    EXPECT_TRUE(t.journal_has("écrit juste avant le changement"));
}

INSTANTIATE_TEST_SUITE_P(KeeperChecks, AByteChangedAfterTheRename,
                         ::testing::Values(ByteCase{"FirstByte", 0},
                                           ByteCase{"LastByteOfTheFirstHalf", store::kHalfSize - 1},
                                           ByteCase{"LastByte", store::kVaultFileSize - 1}),
                         by_name);

}  // namespace
}  // namespace qm::test
