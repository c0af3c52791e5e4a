// Another program (a sync client, a backup tool, `cp`) puts another file at
// the vault file's name while a vault is open: an older copy renamed in or
// written in place, a copy whose head differs, a file cut short. The open
// vault is that file's only keeper: it puts back its own copy, whole, before
// anything relies on the file, so nothing it recorded, wiped, restored or
// changed in its head is lost, and it says so in the journal. While no vault
// is open, a file put back is left as it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "panic/hotkey.hpp"
#include "store/lock_file.hpp"
#include "store/atomic.hpp"
#include "store/paths.hpp"
#include "store/vault_file.hpp"
#include "support/file_text.hpp"
#include "support/kept_vault_fixture.hpp"
#include "support/point_hook.hpp"
#include "support/small_fs.hpp"
#include "support/tree_snapshot.hpp"
#include "support/watchdog.hpp"
#include "totp/codes.hpp"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr const char* kNotPutBackText =
    "Le fichier du coffre a été remplacé par un autre programme et Quillmere n'a pas pu y remettre le coffre";
constexpr const char* kWrongPasswordText = "Mot de passe incorrect.";
constexpr const char* kWrongKeyText = "Clé de récupération incorrecte.";

using test::PrintTo;  // the rows' own, from the shared fixture

class KeptVaultFile : public KeptVaultFixture {
protected:
    // Each item listed has its blob in place.
    KeptVaultFile() { blobs_checked = true; }

    fs::path blobs() const { return core->state().store.blobs_dir; }
    int open_half() { return *core->state().session.lock()->store_half; }

    void put_back(const std::vector<std::uint8_t>& older, PutBack how = PutBack::Renamed) {
        ASSERT_TRUE(put_back_file(vault_file(), older, how));
    }

    static std::vector<Holding> holdings(const std::vector<fs::path>& files) {
        std::vector<Holding> out;
        for (const auto& f : files) out.emplace_back(f.filename().string(), f.filename().string());
        return out;
    }

    std::string restored_named(const std::string& name) {
        for (const auto& item : list())
            if (item["name"] == name) return restored(item);
        ADD_FAILURE() << name << " is not listed";
        return {};
    }
    // No path is lost: each is listed with its blob or still in place, not both.
    void expect_each_source_kept(const std::vector<fs::path>& files) {
        const auto names = listed();
        std::vector<std::string> lost, both;
        for (const auto& f : files) {
            const bool in_vault = std::count(names.begin(), names.end(), f.filename().string()) == 1;
            if (!in_vault && !fs::exists(f)) lost.push_back(f.filename());
            if (in_vault && fs::exists(f)) both.push_back(f.filename());
        }
        EXPECT_EQ(lost, std::vector<std::string>{}) << "neither listed nor in place";
        EXPECT_EQ(both, std::vector<std::string>{}) << "listed and still in place";
    }

    // The answer of a recovery, or its error.
    json recover(const std::string& key, const char* new_password = kNewPassword) {
        auto r = call("recover", {{"recovery", key}, {"newPassword", new_password}});
        return r.ok() ? r.value() : json(r.error());
    }
    void quit_and_start() {
        core->shutdown();
        core.reset();
        start(crypto::kTestKdf);
        ASSERT_TRUE(core);
    }
};

// ---- another program at the instant of the program's own rename ------------

// Watches the data folder as a sync client does: at the first file renamed
// onto "vault.qmv" (the program's own write) it puts `older` back, at once,
// while the program goes on.
class PutBackAtFirstRename {
public:
    PutBackAtFirstRename(const fs::path& data, std::vector<std::uint8_t> older, PutBack how)
        : file_(store::vault_file_path(data)), older_(std::move(older)), how_(how) {
        inotify_ = ::inotify_init1(IN_CLOEXEC);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        if (inotify_ >= 0 && stop_ >= 0 && ::inotify_add_watch(inotify_, data.c_str(), IN_MOVED_TO) >= 0)
            watcher_ = std::thread([this] { watch(); });
    }
    ~PutBackAtFirstRename() {
        (void)finish();
        if (inotify_ >= 0) ::close(inotify_);
        if (stop_ >= 0) ::close(stop_);
    }
    PutBackAtFirstRename(const PutBackAtFirstRename&) = delete;
    PutBackAtFirstRename& operator=(const PutBackAtFirstRename&) = delete;

    // Once the request is answered its renames are all queued: the copy has
    // gone back when this returns true.
    bool finish() {
        if (watcher_.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(stop_, &one, sizeof one);
            watcher_.join();
        }
        return put_back_;
    }

private:
    void watch() {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // The queued renames are read before the stop is looked at.
            if (fds[0].revents & POLLIN) {
                const ssize_t n = ::read(inotify_, buf, sizeof buf);
                for (ssize_t at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                    if (e->len > 0 && std::string_view(e->name) == store::kVaultFileName) {
                        put_back_ = put_back_file(file_, older_, how_);
                        return;
                    }
                    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                }
                continue;
            }
            if (fds[1].revents & POLLIN) return;
        }
    }

    fs::path file_;
    std::vector<std::uint8_t> older_;
    PutBack how_;
    int inotify_ = -1, stop_ = -1;
    bool put_back_ = false;
    std::thread watcher_;
};

struct AtTheRename {
    const char* name;
    PutBack how;
    int files;
};

class PutBackAtTheRename : public KeptVaultFile, public ::testing::WithParamInterface<AtTheRename> {};

TEST_P(PutBackAtTheRename, TheRequestIsDoneAndItsItemsOutliveTheLock) {
    create_vault();
    const auto older = file_bytes();
    const auto files = GetParam().files == 1 ? std::vector<fs::path>{source("A.txt")} : sources("f", GetParam().files);
    json answer;
    {
        PutBackAtFirstRename other(data(), older, GetParam().how);
        answer = protect(files);
        ASSERT_TRUE(other.finish()) << "the older copy never went back";
    }
    ASSERT_EQ(answer.size(), files.size());
    for (const auto& a : answer) EXPECT_EQ(a["ok"], true) << a.dump();

    lock_and_unlock(kVaultPassword);
    expect_each_source_kept(files);
    // Told once when the program found the copy; a copy that landed in a
    // file the program's next write was already replacing is gone with it,
    // unseen, and replaced nothing of the program's.
    EXPECT_LE(replaced(), 1);
    expect_holds(holdings(files), files.size() > 10 ? 10 : 1);
}

INSTANTIATE_TEST_SUITE_P(OlderCopy, PutBackAtTheRename,
                         ::testing::Values(AtTheRename{"RenamedOneFile", PutBack::Renamed, 1},
                                           AtTheRename{"WrittenInPlaceOneFile", PutBack::WrittenInPlace, 1},
                                           AtTheRename{"RenamedFiftyFiles", PutBack::Renamed, 50},
                                           AtTheRename{"WrittenInPlaceFiftyFiles", PutBack::WrittenInPlace, 50}),
                         by_name);

// ---- the next thing the program does after a put-back -----------------------

// Items recorded in several requests since the vault was opened, one of them
// restored since; an older copy (from before the newest item, with the
// restored one still in it) put back; then, before anything else, a lock, a
// quit (where nothing is journalled) or a list.
enum class Next { Lock, Quit, List };

void PrintTo(Next n, std::ostream* os) { *os << (n == Next::Lock ? "Lock" : n == Next::Quit ? "Quit" : "List"); }

class PutBackThen : public KeptVaultFile, public ::testing::WithParamInterface<Next> {};

TEST_P(PutBackThen, EveryItemRecordedSinceTheUnlockIsThereAfterTheNextUnlock) {
    create_vault();
    const auto a = source("A.txt"), b = source("B.txt"), c = source("C.txt"), d = source("D.txt");
    protect_all({a, b});
    protect_all({c});
    const auto older = file_bytes();
    protect_all({d});
    EXPECT_EQ(restored_named("C.txt"), "C.txt");
    put_back(older);

    switch (GetParam()) {
    case Next::Lock:
        lock_and_unlock(kVaultPassword);
        EXPECT_EQ(replaced(), 1);
        break;
    case Next::Quit:
        quit_and_start();
        unlock(kVaultPassword);
        EXPECT_EQ(replaced(), 0);
        break;
    case Next::List:
        EXPECT_EQ(listed(), (std::vector<std::string>{"A.txt", "B.txt", "D.txt"}));
        EXPECT_EQ(replaced(), 1) << "the list put the file back and said so";
        lock_and_unlock(kVaultPassword);
        EXPECT_EQ(replaced(), 1);
        break;
    }
    expect_holds(holdings({a, b, d}));
}

INSTANTIATE_TEST_SUITE_P(OlderCopy, PutBackThen, ::testing::Values(Next::Lock, Next::Quit, Next::List),
                         [](const auto& p) { return ::testing::PrintToString(p.param); });

// ---- an older copy whose head differs ------------------------------------

// The head (password and recovery envelopes, configuration) changed after
// the copy was taken; the copy put back; then a protection or nothing before
// the lock. Only what the open vault last wrote opens it after the lock.
enum class HeadChange { PasswordReset, NewRecoveryKey, Settings };

struct HeadCase {
    const char* name;
    HeadChange change;
    bool protect_after;
};

class OlderHead : public KeptVaultFile, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(OlderHead, TheHeadTheVaultLastWroteOpensItAfterTheLock) {
    const std::string first_key = create_vault();
    const auto a = source("A.txt");
    protect_all({a});
    const auto older = file_bytes();
    std::string new_key;
    switch (GetParam().change) {
    case HeadChange::PasswordReset:
        ASSERT_TRUE(call("lock").ok());
        ASSERT_TRUE(recover(first_key).is_object());
        break;
    case HeadChange::NewRecoveryKey: {
        auto r = call("regenerate_recovery", {{"password", kVaultPassword}});
        ASSERT_TRUE(r.ok()) << r.error();
        new_key = r.value().get<std::string>();
        break;
    }
    case HeadChange::Settings: {
        auto r = call("set_settings", {{"settings", {{"autolockMinutes", 42}}}});
        ASSERT_TRUE(r.ok()) << r.error();
        break;
    }
    }
    put_back(older);
    std::vector<fs::path> kept{a};
    if (GetParam().protect_after) {
        kept.push_back(source("B.txt"));
        protect_all({kept.back()});
    }
    ASSERT_TRUE(call("lock").ok());

    switch (GetParam().change) {
    case HeadChange::PasswordReset:
        EXPECT_EQ(error_of("unlock", {{"password", kVaultPassword}}), kWrongPasswordText);
        unlock(kNewPassword);
        break;
    case HeadChange::NewRecoveryKey:
        EXPECT_EQ(recover(first_key), kWrongKeyText);
        if (const json opened = recover(new_key); !opened.is_object()) {
            FAIL() << opened;
        }
        break;
    case HeadChange::Settings:
        unlock(kVaultPassword);
        EXPECT_EQ(call("get_settings").value()["autolockMinutes"], 42);
        break;
    }
    EXPECT_EQ(replaced(), 1);
    expect_holds(holdings(kept));
}

INSTANTIATE_TEST_SUITE_P(
    OlderCopy, OlderHead,
    ::testing::Values(HeadCase{"PasswordResetThenProtect", HeadChange::PasswordReset, true},
                      HeadCase{"PasswordResetThenLock", HeadChange::PasswordReset, false},
                      HeadCase{"NewRecoveryKeyThenProtect", HeadChange::NewRecoveryKey, true},
                      HeadCase{"NewRecoveryKeyThenLock", HeadChange::NewRecoveryKey, false},
                      HeadCase{"SettingsThenProtect", HeadChange::Settings, true},
                      HeadCase{"SettingsThenLock", HeadChange::Settings, false}),
    by_name);

// ---- the second vault's deletion -----------------------------------------

// The deletion wipes every blob the open vault's index does not name: read
// from an older copy, it would take the open vault's newer items with it.
// Only the other vault's content goes (here one file of it).
class DeletionAfterAPutBack : public KeptVaultFile, public ::testing::WithParamInterface<bool> {};

TEST_P(DeletionAfterAPutBack, WipesNoneOfTheOpenVaultsItems) {
    create_vault();
    const auto older = file_bytes();
    const auto files = sources("f", 3);
    protect_all(files);
    write_test_file(blobs() / "0123456789abcdef.bin", "du contenu de l'autre coffre");
    put_back(older);
    if (GetParam()) lock_and_unlock(kVaultPassword);

    auto deleted = call("second_vault_delete", {{"password", kVaultPassword}});
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    EXPECT_EQ(deleted.value(), 1);
    EXPECT_FALSE(fs::exists(blobs() / "0123456789abcdef.bin"));
    EXPECT_EQ(replaced(), 1);
    expect_holds(holdings(files));
}

INSTANTIATE_TEST_SUITE_P(OlderCopy, DeletionAfterAPutBack, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "LockBetween" : "Directly"; });

// ---- two items of one name within one second -----------------------------

// Nothing but their ids and blobs tells them apart: the clock stands still.
TEST_F(KeptVaultFile, TwoItemsOfOneNameInOneSecondBothOutliveAnOlderCopy) {
    create_vault();
    protect_all({source("A.txt", "premier")});
    const auto older = file_bytes();
    protect_all({source("A.txt", "second")});
    put_back(older);
    lock_and_unlock(kVaultPassword);
    EXPECT_EQ(replaced(), 1);
    expect_holds({{"A.txt", "premier"}, {"A.txt", "second"}});
}

// ---- the other half ------------------------------------------------------

// A copy from before the second vault was made holds random bytes where it
// is: put back while either vault is open, the lock must not leave them.
class OlderThanTheSecondVault : public KeptVaultFile, public ::testing::WithParamInterface<bool> {};

TEST_P(OlderThanTheSecondVault, BothVaultsStillOpenWithTheirItems) {
    const bool second_open = GetParam();
    create_vault();
    const auto a = source("a.txt");
    protect_all({a});
    const auto older = file_bytes();
    create_second_vault();
    lock_and_unlock(kSecondPassword);
    const auto b = source("b.txt");
    protect_all({b});
    if (!second_open) lock_and_unlock(kVaultPassword);
    put_back(older);
    ASSERT_TRUE(call("lock").ok());

    unlock(kSecondPassword);
    EXPECT_EQ(replaced(), second_open ? 1 : 0);
    EXPECT_EQ(listed(), std::vector<std::string>{"b.txt"});
    ASSERT_TRUE(call("lock").ok());
    unlock(kVaultPassword);
    EXPECT_EQ(replaced(), second_open ? 0 : 1);
    EXPECT_EQ(listed(), std::vector<std::string>{"a.txt"});
    ASSERT_TRUE(call("lock").ok());
    unlock(kSecondPassword);
    expect_holds(holdings({b}));
}

INSTANTIATE_TEST_SUITE_P(OlderCopy, OlderThanTheSecondVault, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "SecondVaultOpen" : "FirstVaultOpen"; });

// ---- between the wipes of one request --------------------------------------

// Another file at the name at an instant of a request of several files:
// between two wipes or during one. Every source still goes, and after the
// lock the password and the recovery key both open the vault, every item in
// it.
enum class Change { CutShort, OlderInPlace, OlderRenamed, HeadByte };

struct WipeCase {
    const char* name;
    const char* point;
    int reached;  // at its n-th time
    Change change;
};

class DuringTheWipes : public KeptVaultFile, public ::testing::WithParamInterface<WipeCase> {};

TEST_P(DuringTheWipes, EverySourceGoesAndBothSecretsStillOpen) {
    const WipeCase& c = GetParam();
    const std::string key = create_vault();
    const auto older = file_bytes();
    const auto files = sources("f", 6);
    // A byte of the open half's password envelope.
    const std::size_t head_byte =
        static_cast<std::size_t>(open_half()) * store::kHalfSize + store::kPwdEnvOffset + 10;
    json answer;
    {
        int reached = 0;
        bool changed = false;
        PointHook hook([&](std::string_view point) {
            if (point != c.point || ++reached != c.reached) return;
            switch (c.change) {
            case Change::CutShort:
                fs::resize_file(vault_file(), store::kVaultFileSize / 2);
                changed = true;
                break;
            case Change::OlderInPlace:
                changed = put_back_file(vault_file(), older, PutBack::WrittenInPlace);
                break;
            case Change::OlderRenamed:
                changed = put_back_file(vault_file(), older, PutBack::Renamed);
                break;
            case Change::HeadByte:
                changed = flip_bit(vault_file(), head_byte);
                break;
            }
        });
        answer = protect(files);
        ASSERT_TRUE(changed) << c.point << " was not reached " << c.reached << " times";
    }
    ASSERT_EQ(answer.size(), files.size());
    for (const auto& a : answer) EXPECT_EQ(a["ok"], true) << a.dump();

    lock_and_unlock(kVaultPassword);
    expect_each_source_kept(files);
    EXPECT_EQ(replaced(), 1);
    EXPECT_EQ(listed().size(), files.size());
    ASSERT_TRUE(call("lock").ok());
    if (const json opened = recover(key); !opened.is_object()) {
        FAIL() << opened;
    }
    expect_holds(holdings(files));
}

INSTANTIATE_TEST_SUITE_P(
    OlderCopy, DuringTheWipes,
    ::testing::Values(WipeCase{"CutShortBetweenWipes", "batch.source-done", 3, Change::CutShort},
                      WipeCase{"OlderWrittenInPlaceBetweenWipes", "batch.source-done", 3, Change::OlderInPlace},
                      WipeCase{"OneHeadByteBetweenWipes", "batch.source-done", 3, Change::HeadByte},
                      WipeCase{"OlderRenamedDuringAWipe", "wipe.overwritten", 2, Change::OlderRenamed},
                      WipeCase{"CutShortDuringAWipe", "wipe.cut", 4, Change::CutShort}),
    by_name);

// ---- a file that cannot be put back ----------------------------------------

// The data folder read-only, or its disk full: the program cannot put its
// copy back, so nothing may go that only its copy names.
class CannotPutBack : public KeptVaultFile, public ::testing::WithParamInterface<Unwritable> {
protected:
    void SetUp() override { start_on(GetParam()); }
    void TearDown() override { core.reset(); }  // before the small disk goes

    // Files protected after `older` was taken, the copy put back, and a
    // lock while the folder cannot be written; writable again after. The
    // first is protected before `older` was taken: a vault file of other
    // bytes than `older` lacks it.
    std::vector<fs::path> lock_while_unwritable(bool second_vault = false) {
        create_vault();
        if (second_vault) create_second_vault(kSecondPassword, false);
        first_files = file_bytes();
        auto files = sources("f", 6);
        protect_all({files[0]});
        before_files = file_bytes();
        protect_all({files.begin() + 1, files.end()});
        put_back(before_files, GetParam() == Unwritable::ReadOnly ? PutBack::Renamed : PutBack::WrittenInPlace);
        if (!lock_unwritable()) return {};
        return files;
    }

    std::vector<std::uint8_t> first_files;   // the vault file before any file
    std::vector<std::uint8_t> before_files;  // the vault file put back, in the way of the lock
};

TEST_P(CannotPutBack, NoSourceIsWipedAndNoBlobDeleted) {
    create_vault();
    const auto older = file_bytes();
    const auto a = source("A.txt");
    protect_all({a});
    // On a full disk the copy is written in place: a file renamed over the
    // program's would free its room once the program lets it go.
    const PutBack how = GetParam() == Unwritable::ReadOnly ? PutBack::Renamed : PutBack::WrittenInPlace;
    const std::vector<std::string> blobs_before = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(blobs())) names.push_back(e.path().filename());
        return names;
    }();
    ASSERT_EQ(blobs_before.size(), 1u);
    put_back(older, how);
    {
        std::unique_ptr<ReadOnlyBind> read_only;
        if (GetParam() == Unwritable::ReadOnly) {
            read_only = std::make_unique<ReadOnlyBind>(data());
            if (!read_only->mounted()) GTEST_SKIP() << "needs root to mount the data folder read-only";
        } else {
            fill_up(data());
        }
        const auto b = source("B.txt");
        const json answer = protect({b});
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0]["ok"], false);
        EXPECT_TRUE(answer[0]["message"].get<std::string>().starts_with(kNotPutBackText)) << answer.dump();
        EXPECT_EQ(file_text(b), "B.txt");

        const std::string refused = error_of("second_vault_delete", {{"password", kVaultPassword}});
        EXPECT_TRUE(refused.starts_with(kNotPutBackText)) << refused;
        EXPECT_TRUE(fs::exists(blobs() / blobs_before[0]));
    }
    if (GetParam() == Unwritable::FullDisk) fs::remove(data() / "filler");
    lock_and_unlock(kVaultPassword);
    expect_holds(holdings({a}));
}

// The lock comes while the copy cannot go back: it locks at once all the
// same, and the copy (sealed bytes only) waits. The next unlock of the run
// puts it back before it reads the file while the file at the name is
// still the one that stood in its way, and the journal says so.
TEST_P(CannotPutBack, ALockKeepsTheCopyForTheNextUnlockOfTheRun) {
    const auto files = lock_while_unwritable();
    if (files.empty()) GTEST_SKIP() << "needs root to mount the data folder read-only";
    unlock(kVaultPassword);
    EXPECT_EQ(replaced(), 1);
    expect_holds(holdings(files));
}

// No file at the name by the next unlock is no file of the user's either.
TEST_P(CannotPutBack, ACopyKeptAcrossALockGoesBackWhereNoFileIsLeft) {
    const auto files = lock_while_unwritable();
    if (files.empty()) GTEST_SKIP() << "needs root to mount the data folder read-only";
    fs::remove(vault_file());
    unlock(kVaultPassword);
    EXPECT_EQ(replaced(), 1);
    expect_holds(holdings(files));
}

// A file of other bytes the user put at the name after such a lock is the
// user's.
TEST_P(CannotPutBack, AFilePutThereAfterSuchALockIsTheUsers) {
    const auto files = lock_while_unwritable();
    if (files.empty()) GTEST_SKIP() << "needs root to mount the data folder read-only";
    ASSERT_TRUE(put_back_file(vault_file(), first_files, PutBack::Renamed));
    unlock(kVaultPassword);
    EXPECT_EQ(listed(), std::vector<std::string>{});
    EXPECT_EQ(replaced(), 0);
}

// What a sync or backup tool does to the file it left in the way: a byte
// written into that same file, or, without changing a byte, its times, an
// attribute, its mode, a link beside it, or a copy of the same bytes
// renamed over it. It is still not the user's.
struct Marking {
    const char* name;
    bool (*mark)(const fs::path& file);
};

bool touch(const fs::path& file) {
    const struct timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
}
bool set_attribute(const fs::path& file) {
    return ::setxattr(file.c_str(), "user.synced", "1", 1, 0) == 0 || errno == ENOTSUP;
}
bool change_mode(const fs::path& file) { return ::chmod(file.c_str(), 0644) == 0; }
bool link_beside(const fs::path& file) {
    return ::link(file.c_str(), (file.string() + ".sync").c_str()) == 0;
}
bool same_bytes_renamed(const fs::path& file) {
    auto bytes = store::read_vault_file(file.parent_path());
    return bytes && static_cast<bool>(store::write_atomic(file, *bytes));
}

// The same file, written in place by the tool that put it there.
bool byte_written_in_place(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint8_t last = 0;
    const off_t at = static_cast<off_t>(store::kVaultFileSize - 1);
    bool done = ::pread(fd, &last, 1, at) == 1;
    last ^= 1;
    done = done && ::pwrite(fd, &last, 1, at) == 1;
    ::close(fd);
    return done;
}

constexpr Marking kMarkings[] = {{"ByteWrittenInPlace", byte_written_in_place},
                                 {"Touched", touch},
                                 {"Attribute", set_attribute},
                                 {"Mode", change_mode},
                                 {"HardLink", link_beside},
                                 {"SameBytesRenamed", same_bytes_renamed}};

TEST_P(CannotPutBack, AFileInTheWayMarkedWithoutAChangedByteIsStillPutBack) {
    for (const Marking& m : kMarkings) {
        SCOPED_TRACE(m.name);
        const auto files = lock_while_unwritable();
        if (files.empty()) GTEST_SKIP() << "needs root to mount the data folder read-only";
        ASSERT_TRUE(m.mark(vault_file()));
        unlock(kVaultPassword);
        EXPECT_EQ(replaced(), 1);
        expect_holds(holdings(files), 3);
        // The next row starts afresh: no vault file, no program.
        core->shutdown();
        core.reset();
        // The data folder may be the small disk's mount point: emptied only.
        for (const auto& e : fs::directory_iterator(data())) fs::remove_all(e.path());
        fs::remove_all(home());
        fs::remove_all(dir / "local");
        start(crypto::kTestKdf);
        ASSERT_TRUE(core);
    }
}

// Put back as the other vault is unlocked, whose key cannot tell it: the
// vault that was locked tells it when it next opens in this run.
TEST_P(CannotPutBack, APutBackAtTheOtherVaultsUnlockIsToldWhenItsVaultOpens) {
    const auto files = lock_while_unwritable(true);
    if (files.empty()) GTEST_SKIP() << "needs root to mount the data folder read-only";
    unlock(kSecondPassword);
    EXPECT_EQ(replaced(), 0);
    lock_and_unlock(kVaultPassword);
    EXPECT_EQ(replaced(), 1);
    lock_and_unlock(kVaultPassword);
    EXPECT_EQ(replaced(), 1);
    expect_holds(holdings(files), 3);
}

INSTANTIATE_TEST_SUITE_P(OlderCopy, CannotPutBack, ::testing::Values(Unwritable::ReadOnly, Unwritable::FullDisk),
                         [](const auto& p) { return ::testing::PrintToString(p.param); });

// ---- the unlock's own file --------------------------------------------------

// An older copy renamed in once the unlock read the file, at the instant
// the recovery writes the new password, or before the vault opens: the
// vault keeps the file its unlock read and wrote, and puts it back.
struct Opening {
    const char* name;
    bool recovery;
    const char* point;
};

class PutBackAsTheVaultOpens : public KeptVaultFile, public ::testing::WithParamInterface<Opening> {};

TEST_P(PutBackAsTheVaultOpens, TheFileItsUnlockReadAndWroteIsKept) {
    const std::string key = create_vault();
    const auto older = file_bytes();
    const auto a = source("A.txt");
    protect_all({a});
    ASSERT_TRUE(call("lock").ok());
    bool put = false;
    {
        PointHook hook([&](std::string_view point) {
            if (point == GetParam().point && !std::exchange(put, true))
                put = put_back_file(vault_file(), older, PutBack::Renamed);
        });
        if (GetParam().recovery) {
            const json opened = recover(key);
            ASSERT_TRUE(opened.is_object()) << opened;
        } else {
            unlock(kVaultPassword);
        }
    }
    ASSERT_TRUE(put);
    ASSERT_TRUE(call("lock").ok());
    if (GetParam().recovery) {
        EXPECT_EQ(error_of("unlock", {{"password", kVaultPassword}}), kWrongPasswordText);
        unlock(kNewPassword);
    } else {
        unlock(kVaultPassword);
    }
    EXPECT_EQ(replaced(), 1);
    expect_holds(holdings({a}));
}

INSTANTIATE_TEST_SUITE_P(OlderCopy, PutBackAsTheVaultOpens,
                         ::testing::Values(Opening{"PasswordAsTheVaultOpens", false, "unlock.opening"},
                                           Opening{"RecoveryAsTheVaultOpens", true, "unlock.opening"},
                                           Opening{"RecoveryAfterItsRead", true, "unlock.keys-derived"},
                                           Opening{"RecoveryAtItsWrite", true, "vault-file.written"}),
                         by_name);

// ---- the name looked at while a vault is open ------------------------------

// What another program leaves at the name for an instant: the file cut
// short, an older copy half written in place (truncated first, as `cp`
// does), or no file at all.
enum class AtTheName { CutShort, HalfRewritten, Removed };

void PrintTo(AtTheName a, std::ostream* os) {
    *os << (a == AtTheName::CutShort ? "CutShort" : a == AtTheName::HalfRewritten ? "HalfRewritten" : "Removed");
}

// Callable from another thread: no assertion, only the outcome.
bool leave_at_name(const fs::path& file, const std::vector<std::uint8_t>& older, AtTheName what) {
    switch (what) {
    case AtTheName::CutShort: return ::truncate(file.c_str(), store::kVaultFileSize / 2) == 0;
    case AtTheName::Removed: return ::unlink(file.c_str()) == 0;
    case AtTheName::HalfRewritten: break;
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    const std::size_t half = older.size() / 2;
    const bool written = ::write(fd, older.data(), half) == static_cast<ssize_t>(half);
    ::close(fd);
    return written;
}

// At the instant each path reserves its blob: the size of the file at the
// name says nothing of the open vault, whose file is put back.
class WrongLengthAtTheReservation : public KeptVaultFile, public ::testing::WithParamInterface<AtTheName> {};

TEST_P(WrongLengthAtTheReservation, EveryPathIsProtectedAndOutlivesTheLock) {
    create_vault();
    const auto older = file_bytes();
    const auto files = sources("f", 6);
    std::size_t changed = 0;
    json answer;
    {
        PointHook hook([&](std::string_view point) {
            if (point == "blob.reserving") changed += leave_at_name(vault_file(), older, GetParam());
        });
        answer = protect(files);
    }
    ASSERT_EQ(changed, files.size());
    ASSERT_EQ(answer.size(), files.size());
    for (const auto& a : answer) EXPECT_EQ(a["ok"], true) << a.dump();

    lock_and_unlock(kVaultPassword);
    expect_each_source_kept(files);
    EXPECT_GE(replaced(), 1);
    expect_holds(holdings(files));
}

INSTANTIATE_TEST_SUITE_P(OlderCopy, WrongLengthAtTheReservation,
                         ::testing::Values(AtTheName::CutShort, AtTheName::HalfRewritten), by_print);

// Another program writes an older copy in place again and again, its length
// wrong between its truncation and its last byte, while a request runs: no
// path is answered by that length; each is protected (and there after the
// lock) or keeps its source with its answer.
TEST_F(KeptVaultFile, AWriterInPlaceDuringARequestNeverAnswersForTheVault) {
    using namespace std::chrono_literals;
    create_vault();
    const auto older = file_bytes();
    const auto files = sources("f", 40);
    json answer;
    int rounds = 0;
    ends_within(120s, "a request beside a writer in place", [&] {
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            while (!stop) {
                (void)leave_at_name(vault_file(), older, AtTheName::HalfRewritten);
                std::this_thread::sleep_for(1ms);
                (void)put_back_file(vault_file(), older, PutBack::WrittenInPlace);
                ++rounds;
                std::this_thread::sleep_for(2ms);
            }
        });
        answer = protect(files);
        stop = true;
        writer.join();
    });
    ASSERT_GT(rounds, 0);
    ASSERT_EQ(answer.size(), files.size());

    // A put-back that could not be made while the wipes went on stops them:
    // the paths not wiped yet keep their source (their items recorded all
    // the same), and a source wiped meanwhile is answered with where its
    // only copy is. After the lock the vault holds every item it recorded.
    lock_and_unlock(kVaultPassword);
    const auto names = listed();
    std::vector<fs::path> protected_files;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].filename().string());
        const bool listed_now = std::count(names.begin(), names.end(), files[i].filename().string()) == 1;
        if (answer[i]["ok"] == true) {
            protected_files.push_back(files[i]);
            EXPECT_TRUE(listed_now);
            EXPECT_FALSE(fs::exists(files[i]));
            continue;
        }
        const std::string message = answer[i]["message"];
        EXPECT_EQ(message.find(store::kDamagedVaultText), std::string::npos) << message;
        EXPECT_FALSE(message.empty());
        // The answer says the item is recorded exactly when it is, and never
        // that the vault lacks an item it lists.
        EXPECT_EQ(message.find("cet élément est enregistré dans le coffre") != std::string::npos, listed_now)
            << message;
        EXPECT_EQ(message.find("n'y figure plus"), std::string::npos) << message;
        if (fs::exists(files[i])) {
            EXPECT_EQ(file_text(files[i]), files[i].filename().string()) << message;
        } else {
            EXPECT_NE(message.find("ne supprimez pas ce fichier"), std::string::npos) << message;
            EXPECT_TRUE(listed_now) << message;
        }
    }
    for (std::size_t i = 0; i < protected_files.size(); i += 8) {
        const std::string name = protected_files[i].filename().string();
        EXPECT_EQ(restored_named(name), name);
    }
}

// The second vault is set up beside the open one over a file another
// program left of the wrong length: the open vault's file is put back, and
// both vaults open after it.
class SecondVaultOverAWrongLength : public KeptVaultFile, public ::testing::WithParamInterface<AtTheName> {};

TEST_P(SecondVaultOverAWrongLength, IsMadeAndBothVaultsOpen) {
    create_vault();
    const auto older = file_bytes();
    const auto a = source("a.txt");
    protect_all({a});
    ASSERT_TRUE(leave_at_name(vault_file(), older, GetParam()));
    create_second_vault();
    EXPECT_EQ(file_bytes().size(), store::kVaultFileSize);

    lock_and_unlock(kSecondPassword);
    EXPECT_EQ(listed(), std::vector<std::string>{});
    const auto b = source("b.txt");
    protect_all({b});
    ASSERT_TRUE(call("lock").ok());
    unlock(kVaultPassword);
    expect_holds(holdings({a}));
    ASSERT_TRUE(call("lock").ok());
    unlock(kSecondPassword);
    expect_holds(holdings({b}));
}

INSTANTIATE_TEST_SUITE_P(OlderCopy, SecondVaultOverAWrongLength,
                         ::testing::Values(AtTheName::CutShort, AtTheName::HalfRewritten), by_print);

// While a vault is open there is a vault, whatever stands at the name: the
// status says so, no first vault is set up over it, and its PIN, typed
// again, opens it.
class NameLookedAtWhileOpen : public KeptVaultFile, public ::testing::WithParamInterface<AtTheName> {};

TEST_P(NameLookedAtWhileOpen, TheVaultIsThere) {
    create_vault();
    ASSERT_TRUE(call("pin_set", {{"pin", "482913"}}).ok());
    const auto older = file_bytes();
    const auto a = source("a.txt");
    protect_all({a});
    ASSERT_TRUE(leave_at_name(vault_file(), older, GetParam()));

    EXPECT_EQ(call("status").value()["initialized"], true);
    EXPECT_EQ(error_of("setup_begin", {{"password", kSecondPassword}}), "Un coffre existe déjà.");
    auto by_pin = call("unlock_pin", {{"pin", "482913"}});
    EXPECT_TRUE(by_pin.ok()) << by_pin.error();
    lock_and_unlock(kVaultPassword);
    expect_holds(holdings({a}));
}

INSTANTIATE_TEST_SUITE_P(OlderCopy, NameLookedAtWhileOpen,
                         ::testing::Values(AtTheName::CutShort, AtTheName::HalfRewritten, AtTheName::Removed),
                         by_print);

// ---- what stays as it is ---------------------------------------------------

// A session of every day, with no other program about: the program never
// takes its own file for another's.
TEST_F(KeptVaultFile, APlainSessionSaysNothingOfAnotherProgram) {
    create_vault();
    protect_all({source("A.txt"), source("B.txt")});
    ASSERT_EQ(listed(), (std::vector<std::string>{"A.txt", "B.txt"}));
    EXPECT_EQ(restored_named("A.txt"), "A.txt");
    ASSERT_TRUE(call("set_settings", {{"settings", {{"autolockMinutes", 30}}}}).ok());
    ASSERT_TRUE(call("regenerate_recovery", {{"password", kVaultPassword}}).ok());
    lock_and_unlock(kVaultPassword);
    protect_all({source("C.txt")});
    quit_and_start();
    unlock(kVaultPassword);
    for (const auto& e : journal())
        EXPECT_EQ(e.detail.find("par un autre programme"), std::string::npos) << e.kind << ": " << e.detail;
    expect_holds(holdings({home() / "B.txt", home() / "C.txt"}));
}

// While no vault is open (locked, or the program closed) the file put back
// is the user's to choose: the next unlock opens it as it is.
class PutBackWhileNoVaultIsOpen : public KeptVaultFile, public ::testing::WithParamInterface<bool> {};

TEST_P(PutBackWhileNoVaultIsOpen, IsLeftAsItIs) {
    const bool closed = GetParam();
    create_vault();
    const auto a = source("A.txt");
    protect_all({a});
    const auto older = file_bytes();
    protect_all({source("B.txt")});
    if (closed) {
        core->shutdown();
        core.reset();
        put_back(older);
        start(crypto::kTestKdf);
    } else {
        ASSERT_TRUE(call("lock").ok());
        put_back(older);
    }
    EXPECT_FALSE(call("list_items").ok());
    ASSERT_TRUE(call("status").ok());
    EXPECT_TRUE(file_bytes() == older) << "the file put back was touched before the unlock";

    unlock(kVaultPassword);
    EXPECT_EQ(replaced(), 0);
    expect_holds(holdings({a}));
}

INSTANTIATE_TEST_SUITE_P(OlderCopy, PutBackWhileNoVaultIsOpen, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Closed" : "Locked"; });

// What this program itself took out of the vault stays out when an older
// copy that still names it comes back, also with its blob left behind (a
// wipe of it that failed).
struct RestoredCase {
    const char* name;
    PutBack how;
    bool blob_left;
};

class RestoredBeforeAPutBack : public KeptVaultFile, public ::testing::WithParamInterface<RestoredCase> {};

TEST_P(RestoredBeforeAPutBack, StaysRestored) {
    create_vault();
    protect_all({source("A.txt")});
    const auto older = file_bytes();
    const json item = list().at(0);
    const fs::path blob = store::blob_path(blobs(), item["blob"].get<std::string>());
    const std::string blob_bytes = file_text(blob);
    EXPECT_EQ(restored(item), "A.txt");
    if (GetParam().blob_left) write_test_file(blob, blob_bytes);
    put_back(older, GetParam().how);

    const auto b = source("B.txt");
    protect_all({b});
    EXPECT_EQ(listed(), std::vector<std::string>{"B.txt"});
    lock_and_unlock(kVaultPassword);
    EXPECT_EQ(replaced(), 1);
    expect_holds(holdings({b}));
}

INSTANTIATE_TEST_SUITE_P(OlderCopy, RestoredBeforeAPutBack,
                         ::testing::Values(RestoredCase{"Renamed", PutBack::Renamed, false},
                                           RestoredCase{"WrittenInPlace", PutBack::WrittenInPlace, false},
                                           RestoredCase{"RenamedWithItsBlobLeft", PutBack::Renamed, true}),
                         by_name);

// ---- a backup the user puts back while locked ------------------------------

// The vault locked, the user puts a backup of the vault file back: it is
// theirs. Neither the program's end nor an unlock by the recovery key writes
// the program's file from before the lock over it.
enum class AfterTheBackup { Quit, Recover };

void PrintTo(AfterTheBackup a, std::ostream* os) { *os << (a == AfterTheBackup::Quit ? "Quit" : "Recover"); }

class BackupPutBackWhileLocked : public KeptVaultFile, public ::testing::WithParamInterface<AfterTheBackup> {};

TEST_P(BackupPutBackWhileLocked, IsTheFileTheVaultOpensFrom) {
    const std::string key = create_vault();
    const auto backup = file_bytes();
    protect_all({source("A.txt")});
    ASSERT_TRUE(call("lock").ok());
    put_back(backup);
    if (GetParam() == AfterTheBackup::Quit) {
        core->shutdown();
        core.reset();
        EXPECT_TRUE(file_bytes() == backup) << "the program's end wrote over the user's file";
        start(crypto::kTestKdf);
        ASSERT_TRUE(core);
        unlock(kVaultPassword);
    } else {
        if (const json opened = recover(key); !opened.is_object()) {
            FAIL() << opened;
        }
    }
    EXPECT_EQ(replaced(), 0);
    EXPECT_EQ(listed(), std::vector<std::string>{});
    if (GetParam() == AfterTheBackup::Recover) {
        // The password the recovery set is in force on the user's file.
        ASSERT_TRUE(call("lock").ok());
        unlock(kNewPassword);
        EXPECT_EQ(listed(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(OlderCopy, BackupPutBackWhileLocked,
                         ::testing::Values(AfterTheBackup::Quit, AfterTheBackup::Recover),
                         [](const auto& p) { return ::testing::PrintToString(p.param); });

// ---- a PIN typed while the vault is open ------------------------------------

// A PIN unlock does not lock first: the vault it opens is the one already
// open, whose file stands over an older copy put at the name meanwhile.
TEST_F(KeptVaultFile, APinTypedWhileTheVaultIsOpenKeepsEveryItemRecorded) {
    constexpr const char* kPin = "482913";
    create_vault();
    ASSERT_TRUE(call("pin_set", {{"pin", kPin}}).ok());
    const auto a = source("A.txt"), b = source("B.txt"), c = source("C.txt");
    protect_all({a});
    const auto older = file_bytes();
    protect_all({b});
    put_back(older);
    auto pin = call("unlock_pin", {{"pin", kPin}});
    ASSERT_TRUE(pin.ok()) << pin.error();
    protect_all({c});
    EXPECT_EQ(listed(), (std::vector<std::string>{"A.txt", "B.txt", "C.txt"}));
    lock_and_unlock(kVaultPassword);
    EXPECT_EQ(replaced(), 1);
    expect_holds(holdings({a, b, c}));
}

// ---- a wipe whose file cannot be put back ----------------------------------

// Another file put at the name once two paths are recorded, and the data
// folder read-only from then on: the program's own copy still names both
// items. Each answer says that the file could not be put back, that the item
// is recorded in the vault as the program keeps it, and whether its source
// was wiped (then where its only copy is) or kept; none is answered as
// secured, and none as lost. Writable again, the copy goes back with both.
struct NotPutBackCase {
    const char* name;
    const char* point;  // where the other file comes, the folder then read-only
    bool first_wiped;   // the first path's wipe had begun
};

class NotPutBackAfterTheRecord : public KeptVaultFile, public ::testing::WithParamInterface<NotPutBackCase> {};

TEST_P(NotPutBackAfterTheRecord, EachAnswerSaysTheItemIsRecordedAndWhatBecameOfItsSource) {
    constexpr const char* kRecorded = " : cet élément est enregistré dans le coffre tel que Quillmere le garde, et ";
    create_vault();
    const auto older = file_bytes();
    const auto a = source("A.txt"), b = source("B.txt");
    std::unique_ptr<ReadOnlyBind> read_only;
    json answer;
    {
        PointHook hook([&](std::string_view point) {
            if (point != GetParam().point || read_only) return;
            put_back(older);
            read_only = std::make_unique<ReadOnlyBind>(data());
        });
        answer = protect({a, b});
    }
    ASSERT_TRUE(read_only) << "never reached " << GetParam().point;
    if (!read_only->mounted()) GTEST_SKIP() << "needs root to mount the data folder read-only";
    EXPECT_TRUE(file_bytes() == older);
    read_only.reset();
    // Writable again: the list puts the program's copy back, with both items.
    ASSERT_EQ(listed(), (std::vector<std::string>{"A.txt", "B.txt"}));
    std::string blob_of_a;
    for (const auto& item : list())
        if (item["name"] == "A.txt") blob_of_a = store::blob_path(blobs(), item["blob"].get<std::string>()).string();

    ASSERT_EQ(answer.size(), 2u);
    for (const auto& r : answer) {
        EXPECT_EQ(r["ok"], false) << r.dump();
        EXPECT_TRUE(r.value("message", "").starts_with(std::string(kNotPutBackText) + " (")) << r.dump();
    }
    const std::string a_ending = GetParam().first_wiped
                                     ? std::string(kRecorded) + "l'original a été effacé ; sa copie chiffrée se trouve "
                                                                "dans « " + blob_of_a + " », ne supprimez pas ce fichier."
                                     : std::string(kRecorded) + "l'original est conservé, rien n'a été effacé.";
    EXPECT_TRUE(answer[0].value("message", "").ends_with(a_ending)) << answer[0].dump();
    EXPECT_TRUE(answer[1].value("message", "").ends_with(std::string(kRecorded) +
                                                         "l'original est conservé, rien n'a été effacé."))
        << answer[1].dump();
    EXPECT_EQ(fs::exists(a), !GetParam().first_wiped);
    EXPECT_EQ(file_text(b), "B.txt");

    lock_and_unlock(kVaultPassword);
    expect_holds(holdings({a, b}));
}

INSTANTIATE_TEST_SUITE_P(OlderCopy, NotPutBackAfterTheRecord,
                         ::testing::Values(NotPutBackCase{"BeforeAnyWipe", "protect.index-saved", false},
                                           NotPutBackCase{"DuringTheFirstWipe", "wipe.piece", true}),
                         by_name);

// ---- a put-back told later --------------------------------------------------

// An older copy put back at a write made with another key than the open
// vault's (the second vault's making writes its own half with its own): the
// open vault's journal tells of it at the next step that has its key, once.
enum class Afterwards { Protect, SettingsSave, ListThenQuit };

void PrintTo(Afterwards a, std::ostream* os) {
    *os << (a == Afterwards::Protect ? "Protect" : a == Afterwards::SettingsSave ? "SettingsSave" : "ListThenQuit");
}

class PutBackAsTheSecondVaultIsMade : public KeptVaultFile, public ::testing::WithParamInterface<Afterwards> {};

TEST_P(PutBackAsTheSecondVaultIsMade, IsToldOnceInTheOpenVaultsJournal) {
    create_vault();
    const auto older = file_bytes();
    std::vector<fs::path> kept{source("A.txt")};
    protect_all(kept);
    put_back(older);
    create_second_vault(kSecondPassword, false);
    switch (GetParam()) {
    case Afterwards::Protect:
        kept.push_back(source("B.txt"));
        protect_all({kept.back()});
        break;
    case Afterwards::SettingsSave:
        ASSERT_TRUE(call("set_settings", {{"settings", {{"autolockMinutes", 42}}}}).ok());
        break;
    case Afterwards::ListThenQuit:
        EXPECT_EQ(listed(), std::vector<std::string>{"A.txt"});
        quit_and_start();
        unlock(kVaultPassword);
        break;
    }
    EXPECT_EQ(replaced(), 1);
    lock_and_unlock(kVaultPassword);
    EXPECT_EQ(replaced(), 1);
    expect_holds(holdings(kept));
}

INSTANTIATE_TEST_SUITE_P(OlderCopy, PutBackAsTheSecondVaultIsMade,
                         ::testing::Values(Afterwards::Protect, Afterwards::SettingsSave, Afterwards::ListThenQuit),
                         [](const auto& p) { return ::testing::PrintToString(p.param); });

// ---- an unlock that stops short ----------------------------------------------

// The password typed, then the second step abandoned, failed or met by a
// lock: the file that unlock read is no longer the session's. The user
// removes "vault.qmv" and sets up a new vault: nothing of the removed file
// comes back into it.
enum class StopsShort { Abandoned, Failed, Locked };

void PrintTo(StopsShort s, std::ostream* os) {
    *os << (s == StopsShort::Abandoned ? "Abandoned" : s == StopsShort::Failed ? "Failed" : "Locked");
}

class UnlockStopsShort : public KeptVaultFile, public ::testing::WithParamInterface<StopsShort> {
protected:
    std::string totp_code(std::int64_t steps_ahead = 0) {
        const auto step = static_cast<std::uint64_t>(clock.now_unix() / 30 + steps_ahead);
        return totp::code_at_step(totp_secret, step);
    }
    void enrol_totp() {
        auto r = call("totp_setup");
        ASSERT_TRUE(r.ok()) << r.error();
        auto secret = totp::decode_base32(r.value()["secret"].get<std::string>());
        ASSERT_TRUE(secret);
        totp_secret = std::move(*secret);
        auto enabled = call("totp_enable", {{"code", totp_code()}});
        ASSERT_TRUE(enabled.ok()) << enabled.error();
    }
    SecretBytes totp_secret;
};

TEST_P(UnlockStopsShort, ASetUpAfterwardsBuildsOnNothingOfItsFile) {
    create_vault();
    ASSERT_NO_FATAL_FAILURE(enrol_totp());
    protect_all({source("A.txt")});
    ASSERT_TRUE(call("lock").ok());
    const auto removed = file_bytes();
    auto typed = call("unlock", {{"password", kVaultPassword}});
    ASSERT_TRUE(typed.ok()) << typed.error();
    ASSERT_EQ(typed.value()["step"], "totp");
    switch (GetParam()) {
    case StopsShort::Abandoned: ASSERT_TRUE(call("cancel_totp").ok()); break;
    case StopsShort::Failed: EXPECT_FALSE(call("unlock_totp", {{"code", totp_code(40)}}).ok()); break;
    case StopsShort::Locked: ASSERT_TRUE(call("lock").ok()); break;
    }
    fs::remove(vault_file());
    create_vault(kSecondPassword);

    const auto made = file_bytes();
    ASSERT_EQ(made.size(), store::kVaultFileSize);
    for (std::size_t h = 0; h < 2; ++h)
        for (std::size_t r = 0; r < 2; ++r)
            EXPECT_FALSE(std::equal(made.begin() + h * store::kHalfSize, made.begin() + (h + 1) * store::kHalfSize,
                                    removed.begin() + r * store::kHalfSize))
                << "half " << h << " of the new file is half " << r << " of the removed one";
    EXPECT_EQ(replaced(), 0);
    EXPECT_TRUE(unlocked());
    EXPECT_EQ(call("status").value()["step"], "knowledge");
    ASSERT_TRUE(call("lock").ok());
    EXPECT_EQ(error_of("unlock", {{"password", kVaultPassword}}), kWrongPasswordText);
    unlock(kSecondPassword);
    EXPECT_EQ(replaced(), 0);
    EXPECT_EQ(listed(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(OlderCopy, UnlockStopsShort,
                         ::testing::Values(StopsShort::Abandoned, StopsShort::Failed, StopsShort::Locked), by_print);

// ---- a file marked while the program compares it -------------------------------

// A sync client that marks each new file (its times, an attribute, its
// mode, a link) changes no byte of it: while the program compares the file
// at the name with its own, every time, nothing counts as another
// program's file, nothing is put back and nothing is refused.
TEST_F(KeptVaultFile, AFileMarkedDuringEachCompareIsNoOtherProgramsFile) {
    create_vault();
    int marks = 0;
    std::vector<fs::path> files;
    {
        PointHook hook([&](std::string_view point) {
            if (point != "vault-file.comparing") return;
            const fs::path file = vault_file();
            switch (marks++ % 4) {
            case 0: (void)touch(file); break;
            case 1: (void)::setxattr(file.c_str(), "user.synced", &marks, sizeof marks, 0); break;
            case 2: (void)::chmod(file.c_str(), (marks / 4) % 2 ? 0600 : 0644); break;
            case 3:
                if (link_beside(file)) (void)::unlink((file.string() + ".sync").c_str());
                break;
            }
        });
        for (int i = 0; i < 6; ++i) {
            files.push_back(source("m" + std::to_string(i) + ".txt"));
            protect_all({files.back()});
        }
        auto saved = call("set_settings", {{"settings", {{"autolockMinutes", 42}}}});
        EXPECT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(replaced(), 0);
    }
    EXPECT_GT(marks, 0);
    lock_and_unlock(kVaultPassword);
    EXPECT_EQ(replaced(), 0);
    EXPECT_EQ(call("get_settings").value()["autolockMinutes"], 42);
    expect_holds(holdings(files), 2);
}

// ---- a lock while another program holds the vault file ------------------------

// Another program holds the writer's byte of "quillmere.lock" (and would
// for an hour): a lock, and the panic's lock, act at once. The older copy
// at the name could not be replaced: the copy waits for the next unlock,
// which puts it back once the other program let go.
enum class LockRoad { Command, Panic };

void PrintTo(LockRoad r, std::ostream* os) { *os << (r == LockRoad::Command ? "Command" : "Panic"); }

class WriterHeldElsewhere : public KeptVaultFile, public ::testing::WithParamInterface<LockRoad> {
protected:
    // The guard thread reaches its points until the program ends: the hook
    // goes after it.
    void TearDown() override { core.reset(); }

    std::atomic<bool> counting{true};
    std::atomic<int> waits{0};
    PointHook hook{[this](std::string_view point) {
        if (counting && point == "lock-file.waiting") ++waits;
    }};
};

TEST_P(WriterHeldElsewhere, TheLockActsAtOnceAndLosesNothing) {
    create_vault();
    const auto older = file_bytes();
    const auto files = sources("w", 3);
    protect_all(files);
    put_back(older);
    // The guard acts on the panic's flag.
    if (GetParam() == LockRoad::Panic) {
        ASSERT_TRUE(core->setup([] { return Status{}; }));
    }
    core->state().store.writer_wait = std::chrono::hours(1);
    auto other = store::claim_lock_byte(data(), store::LockByte::Writer, std::chrono::milliseconds(0));
    ASSERT_TRUE(other.ok()) << other.error().text;
    ends_within(std::chrono::seconds(60), "a lock while another program writes", [&] {
        if (GetParam() == LockRoad::Command) {
            auto r = call("lock");
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            panic::raise_panic();
            while (unlocked()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    EXPECT_EQ(call("status").value()["unlocked"], false);
    // The panic's lock goes on a moment on the guard's thread.
    ends_within(std::chrono::seconds(60), "the rest of the lock", [&] {
        while (!core->state().store.vault_kept.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    counting = false;
    EXPECT_EQ(waits.load(), 0);
    other = store::LockClaim{};
    core->state().store.writer_wait = std::chrono::seconds(15);
    unlock(kVaultPassword);
    EXPECT_EQ(replaced(), 1);
    expect_holds(holdings(files));
}

INSTANTIATE_TEST_SUITE_P(OlderCopy, WriterHeldElsewhere, ::testing::Values(LockRoad::Command, LockRoad::Panic),
                         by_print);

// ---- the status ------------------------------------------------------------------

// The status takes no lock of the vault file: it answers while a write of
// it is under way (here: held by another thread), open or kept across a lock.
TEST_F(KeptVaultFile, TheStatusAnswersWhileTheVaultFileIsHeld) {
    create_vault();
    std::unique_lock held(core->state().store.file_lock);
    auto answer = std::async(std::launch::async, [&] { return call("status"); });
    const bool in_time = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    held.unlock();
    ASSERT_TRUE(in_time) << "the status waited for the vault file's lock";
    auto r = answer.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["initialized"], true);
    EXPECT_EQ(r.value()["unlocked"], true);
}

}  // namespace
}  // namespace qm::test
