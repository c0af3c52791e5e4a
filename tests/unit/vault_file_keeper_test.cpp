// The vault file as the program keeps it while a vault is open: known by the
// file it wrote and by the bytes each write makes new, written back whole
// over whatever another program puts at the name, and left alone while no
// vault is open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/cmd_protect.hpp"
#include "commands/cmd_settings.hpp"
#include "store/atomic.hpp"
#include "store/journal.hpp"
#include "store/kept_file.hpp"
#include "store/lock_file.hpp"
#include "store/paths.hpp"
#include "store/vault_file.hpp"
#include "auth/open_store.hpp"
#include "support/cut_power_disk.hpp"
#include "support/file_text.hpp"
#include "support/open_vault.hpp"
#include "support/point_hook.hpp"
#include "support/small_fs.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"
#include "support/unlocked_app.hpp"

namespace qm::store {
namespace {
namespace fs = std::filesystem;

std::vector<std::uint8_t> on_disk(const test::OpenVault& t) {
    auto bytes = read_vault_file(t.state->store.dir);
    EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error().text());
    return bytes.ok() ? std::move(bytes).value() : std::vector<std::uint8_t>{};
}

Entry entry(test::OpenVault& t, std::string detail) { return Entry{t.clock.now_unix(), "security", std::move(detail), ""}; }

void append(test::OpenVault& t, std::string detail) {
    const Entry e = entry(t, std::move(detail));
    ASSERT_TRUE(journal_append(t.state->store, 0, t.vault.master, std::span(&e, 1), t.clock));
}

long put_backs(test::OpenVault& t) {
    const auto details = t.journal_details();
    return std::count(details.begin(), details.end(), std::string(kPutBackDetail));
}

// `bytes` at `offset` of the vault file, written through the file itself.
void write_in_place(const fs::path& dir, std::size_t offset, std::span<const std::uint8_t> bytes) {
    const int fd = ::open(vault_file_path(dir).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

std::span<const std::uint8_t> journal_of(const std::vector<std::uint8_t>& file) {
    return std::span(file).subspan(region_start(0, kJournalRegion), kJournalRegion.size);
}

TEST(VaultFileKeeper, AnotherFileAtTheNameIsPutBackWholeWhileAVaultIsOpen) {
    using Change = std::function<void(const fs::path& dir, const std::vector<std::uint8_t>& older)>;
    const std::pair<const char*, Change> cases[] = {
        {"an older copy renamed over it",
         [](const fs::path& dir, const std::vector<std::uint8_t>& older) {
             ASSERT_TRUE(write_atomic(vault_file_path(dir), older));
         }},
        {"an older copy written into it",
         [](const fs::path& dir, const std::vector<std::uint8_t>& older) { write_in_place(dir, 0, older); }},
        {"cut short", [](const fs::path& dir, const std::vector<std::uint8_t>&) {
             fs::resize_file(vault_file_path(dir), kHalfSize);
         }},
        {"removed", [](const fs::path& dir, const std::vector<std::uint8_t>&) { fs::remove(vault_file_path(dir)); }},
        // Not a copy: its nonces and head are the program's, only its times
        // tell.
        {"a byte inside the sealed index changed in place",
         [](const fs::path& dir, const std::vector<std::uint8_t>&) {
             ASSERT_TRUE(test::flip_bit(vault_file_path(dir), region_start(0, kIndexRegion) + 4096));
         }},
        {"a folder in its place",
         [](const fs::path& dir, const std::vector<std::uint8_t>&) {
             fs::remove(vault_file_path(dir));
             fs::create_directory(vault_file_path(dir));
         }},
    };
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        test::OpenVault t;
        const auto older = on_disk(t);
        append(t, "après la copie");
        const auto ours = on_disk(t);
        change(t.state->store.dir, older);
        if (fs::is_directory(vault_file_path(t.state->store.dir))) {
            // Not this program's to remove: the put-back fails and says so.
            const JournalKey key{0, t.vault.master, t.clock};
            auto kept = keep_vault_file(t.state->store, &key);
            ASSERT_FALSE(kept);
            EXPECT_TRUE(is_put_back_failure(kept.error())) << kept.error().text();
            continue;
        }
        const JournalKey key{0, t.vault.master, t.clock};
        ASSERT_TRUE(keep_vault_file(t.state->store, &key));
        const auto now = on_disk(t);
        // Everything but the journal, which tells of it, is the program's file.
        ASSERT_EQ(now.size(), ours.size());
        EXPECT_TRUE(std::equal(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(region_start(0, kJournalRegion)),
                               ours.begin()));
        EXPECT_TRUE(std::equal(now.begin() + static_cast<std::ptrdiff_t>(kHalfSize), now.end(),
                               ours.begin() + static_cast<std::ptrdiff_t>(kHalfSize)));
        EXPECT_TRUE(t.journal_has("après la copie"));
        EXPECT_EQ(put_backs(t), 1);
        // Once back, the next look writes nothing.
        ASSERT_TRUE(keep_vault_file(t.state->store, &key));
        EXPECT_EQ(on_disk(t), now);
    }
}

// A program watching the folder may put a file of its own at the name the
// instant the program's new file lands: the file written is known by the
// descriptor it was written through, not by what the name leads to a
// moment later. Both an older copy and a copy of the new file with one
// byte of its sealed index changed (the same salts, envelopes and nonces).
TEST(VaultFileKeeper, ItsOwnWriteIsKnownByTheDescriptorItWroteThrough) {
    using Swap = std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& older,
                                                         const std::vector<std::uint8_t>& written)>;
    const std::pair<const char*, Swap> cases[] = {
        {"an older copy", [](const auto& older, const auto&) { return older; }},
        {"the new file with a byte of its index changed",
         [](const auto&, const auto& written) {
             auto spoilt = written;
             spoilt[region_start(0, kIndexRegion) + 4096] ^= 0x10;
             return spoilt;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const Swap& swap = c.second;
        test::OpenVault t;
        const auto older = on_disk(t);
        {
            bool swapped = false;
            test::PointHook hook([&](std::string_view point) {
                if (point != "vault-file.written" || std::exchange(swapped, true)) return;
                ASSERT_TRUE(write_atomic(vault_file_path(t.state->store.dir), swap(older, on_disk(t))));
            });
            append(t, "écrit juste avant la copie");
            ASSERT_TRUE(swapped);
        }
        // Written over again before the write counted as done.
        EXPECT_TRUE(vault_file_is_kept(t.state->store));
        const JournalKey key{0, t.vault.master, t.clock};
        ASSERT_TRUE(keep_vault_file(t.state->store, &key));
        EXPECT_TRUE(t.journal_has("écrit juste avant la copie"));
        EXPECT_EQ(put_backs(t), 1);
        EXPECT_TRUE(load_index(t.state->store.dir, 0, t.vault.master).ok());
    }
}

// An older copy written over the program's own file in place the instant
// after its rename, before the program took the file's times: the times are
// then the other program's, the file the program's own; its bytes tell.
TEST(VaultFileKeeper, ACopyWrittenInPlaceBeforeItsTimesWereTakenIsKnownByItsBytes) {
    test::OpenVault t;
    const auto older = on_disk(t);
    {
        bool written = false;
        test::PointHook hook([&](std::string_view point) {
            if (point == "vault-file.written" && !std::exchange(written, true)) {
                write_in_place(t.state->store.dir, region_start(0, kJournalRegion), journal_of(older));
            }
        });
        append(t, "écrit juste avant la copie");
    }
    EXPECT_TRUE(t.journal_has("écrit juste avant la copie"));
    EXPECT_TRUE(vault_file_is_kept(t.state->store));
    const JournalKey key{0, t.vault.master, t.clock};
    ASSERT_TRUE(keep_vault_file(t.state->store, &key));
    EXPECT_TRUE(t.journal_has("écrit juste avant la copie"));
    EXPECT_EQ(put_backs(t), 1);
}

// One byte of a sealed region changed in place the instant after the
// program's rename, past every nonce: the file on the disk is compared
// whole with what was written before the write counts as done, and written
// again, so the password still opens the vault and its index still reads.
TEST(VaultFileKeeper, AByteChangedRightAfterTheRenameIsWrittenOverBeforeTheWriteCounts) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"in the configuration", region_start(0, kConfigRegion) + 100},
        {"in the index", region_start(0, kIndexRegion) + 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::size_t at = c.second;
        test::UnlockedApp t;
        const fs::path source = t.home() / "rapport.txt";
        test::write_test_file(source, "rapport");
        bool changed = false;
        {
            test::PointHook hook([&](std::string_view point) {
                if (point != "vault-file.written" || std::exchange(changed, true)) return;
                ASSERT_TRUE(test::flip_bit(vault_file_path(t.state->store.dir), at));
            });
            auto answer = t.call(commands::protect, {{"paths", {source.string()}}});
            ASSERT_TRUE(answer.ok());
            EXPECT_EQ(answer.value()[0]["ok"], true) << answer.value().dump();
        }
        ASSERT_TRUE(changed);
        EXPECT_FALSE(fs::exists(source));
        auto items = load_index(t.state->store.dir, 0, t.vault.master);
        ASSERT_TRUE(items.ok()) << items.error().text();
        ASSERT_EQ(items->size(), 1u);
        EXPECT_EQ(items->at(0).name, "rapport.txt");
        t.lock();
        auto opened = auth::open_store_with_password(t.runtime, t.state->store, SecretString("Orange-Vélo-42!"));
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_TRUE(opened.value().has_value());
    }
}

// What a sync client or a backup tool does to a file it only looks at:
// new times, a mode set and set back, an extended attribute, a hard link
// made and removed, even a copy of the same bytes renamed over it. The
// file still holds every byte the program wrote: nothing is rewritten and
// the journal says nothing, however often it happens.
TEST(VaultFileKeeper, TheSameBytesUnderANewIdentityAreNoOtherFile) {
    struct Case {
        const char* what;
        std::function<bool(const fs::path& file)> change;  // false: not on this file system
        bool same_inode;
    };
    const Case cases[] = {
        {"new times",
         [](const fs::path& file) {
             const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
             return ::utimensat(AT_FDCWD, file.c_str(), now, 0) == 0;
         },
         true},
        {"times from the past",
         [](const fs::path& file) {
             const struct timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
             return ::utimensat(AT_FDCWD, file.c_str(), past, 0) == 0;
         },
         true},
        {"a mode set and set back",
         [](const fs::path& file) { return ::chmod(file.c_str(), 0644) == 0 && ::chmod(file.c_str(), 0600) == 0; },
         true},
        {"an extended attribute",
         [](const fs::path& file) {
             return ::setxattr(file.c_str(), "user.synchro.etat", "suivi", 5, 0) == 0;
         },
         true},
        {"a hard link made and removed",
         [](const fs::path& file) {
             const fs::path other = file.parent_path() / "vault.qmv.lien";
             return ::link(file.c_str(), other.c_str()) == 0 && ::unlink(other.c_str()) == 0;
         },
         true},
        {"a copy of the same bytes renamed over it",
         [](const fs::path& file) {
             auto bytes = read_vault_file(file.parent_path());
             return bytes.ok() && write_atomic(file, *bytes).ok();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::OpenVault t;
        append(t, "écrit par le programme");
        const fs::path file = vault_file_path(t.state->store.dir);
        const auto ours = on_disk(t);
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        const JournalKey key{0, t.vault.master, t.clock};
        bool supported = true;
        for (int i = 0; i < 3 && supported; ++i) {
            supported = c.change(file);
            ASSERT_TRUE(keep_vault_file(t.state->store, &key));
            EXPECT_TRUE(vault_file_is_kept(t.state->store));
        }
        if (!supported) {
            ASSERT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << c.what << ": " << errno;
            continue;
        }
        EXPECT_EQ(put_backs(t), 0);
        EXPECT_EQ(on_disk(t), ours);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        if (c.same_inode) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten";
        }
        // The next write builds on it as on the program's own.
        append(t, "écrit après");
        EXPECT_TRUE(t.journal_has("écrit après"));
        EXPECT_EQ(put_backs(t), 0);
    }
}

TEST(VaultFileKeeper, WhileNoVaultIsOpenAFilePutBackIsLeftAsItIs) {
    test::OpenVault t;
    const auto older = on_disk(t);
    append(t, "avant le verrouillage");
    t.lock();
    ASSERT_TRUE(write_atomic(vault_file_path(t.state->store.dir), older));
    ASSERT_TRUE(keep_vault_file(t.state->store, nullptr));
    EXPECT_EQ(on_disk(t), older);
    // Opened again, the vault is the one the file holds.
    t.unlock();
    EXPECT_FALSE(t.journal_has("avant le verrouillage"));
    const JournalKey key{0, t.vault.master, t.clock};
    ASSERT_TRUE(keep_vault_file(t.state->store, &key));
    EXPECT_EQ(put_backs(t), 0);
}

// Work that outlives a lock whose copy could not be put back (another
// program held the file's writer then) writes onto that copy, put back
// first, as the next unlock would: nothing recorded before the lock is lost.
TEST(VaultFileKeeper, AWriteThatOutlivesALockKeepingItsCopyBuildsOnThatCopy) {
    test::OpenVault t;
    const fs::path& dir = t.state->store.dir;
    const auto older = on_disk(t);
    append(t, "avant le verrouillage");
    ASSERT_TRUE(write_atomic(vault_file_path(dir), older));
    {
        auto other = claim_lock_byte(dir, LockByte::Writer, std::chrono::milliseconds(0));
        ASSERT_TRUE(other.ok()) << other.error().text;
        WritesAtOnce at_once;
        t.lock();
    }
    append(t, "après le verrouillage");
    t.unlock();
    EXPECT_TRUE(t.journal_has("avant le verrouillage"));
    EXPECT_TRUE(t.journal_has("après le verrouillage"));
}

// A write that fails (a full disk) leaves the kept copy as the program last
// wrote it: a later put-back or write must not carry a change that was
// answered as failed, such as an item whose encrypted copy went with it.
TEST(VaultFileKeeper, AFailedWriteIsNotCarriedByALaterOne) {
    test::UnlockedApp t;
    test::SmallFs small(t.dir / "small", 3 * kVaultFileSize);
    if (!small.mounted()) GTEST_SKIP() << test::kNeedsMountText;
    const fs::path data = t.state->store.dir;
    t.lock();
    test::move_behind_link(data, t.dir / "small" / "data");
    t.unlock();
    test::fill_up(data);
    test::write_test_file(t.home() / "a.txt", "a");
    auto a = t.call(commands::protect, {{"paths", {(t.home() / "a.txt").string()}}});
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value()[0]["ok"], false) << a.value().dump();
    ASSERT_TRUE(fs::exists(t.home() / "a.txt"));
    fs::remove(data / "filler");

    test::write_test_file(t.home() / "b.txt", "b");
    auto b = t.call(commands::protect, {{"paths", {(t.home() / "b.txt").string()}}});
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.value()[0]["ok"], true) << b.value().dump();
    const auto items = t.index();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "b.txt");
}

// A disk that reports an error while the vault file's new content is
// flushed may have lost it: the write is answered as failed, whatever the
// write was for, and a later write does not carry what it held.
TEST(VaultFileKeeper, AFlushErrorOfTheVaultFileFailsTheWrite) {
    using Write = std::function<void(test::UnlockedApp& t, bool flush_fails)>;
    const std::pair<const char*, Write> cases[] = {
        {"a protection",
         [](test::UnlockedApp& t, bool flush_fails) {
             const fs::path source = t.home() / "rapport.txt";
             test::write_test_file(source, "rapport");
             auto answer = t.call(commands::protect, {{"paths", {source.string()}}});
             ASSERT_TRUE(answer.ok());
             EXPECT_EQ(answer.value()[0]["ok"], !flush_fails) << answer.value().dump();
             if (!flush_fails) return;
             EXPECT_TRUE(answer.value()[0]["message"].get<std::string>().starts_with("Index non enregistré ("))
                 << answer.value().dump();
             EXPECT_EQ(test::file_text(source), "rapport");
             EXPECT_TRUE(t.blob_files().empty());
         }},
        {"a settings save",
         [](test::UnlockedApp& t, bool flush_fails) {
             auto saved = t.call(commands::cmd_set_settings, {{"settings", {{"autolockMinutes", 42}}}});
             EXPECT_EQ(saved.ok(), !flush_fails) << (saved.ok() ? saved.value().dump() : saved.error());
         }},
        {"a journal entry",
         [](test::UnlockedApp& t, bool flush_fails) {
             const Entry e = entry(t, "l'entrée écrite pendant l'erreur");
             EXPECT_EQ(static_cast<bool>(journal_append(t.state->store, 0, t.vault.master, std::span(&e, 1), t.clock)),
                       !flush_fails);
         }},
    };
    for (const auto& [what, write] : cases) {
        SCOPED_TRACE(what);
        test::UnlockedApp t;
        const auto before = on_disk(t);
        {
            test::FaultHook eio("atomic.fsync", std::string(kVaultFileName), EIO);
            write(t, true);
        }
        EXPECT_EQ(on_disk(t), before);
        append(t, "après l'erreur");
        t.lock();
        t.unlock();
        EXPECT_TRUE(t.journal_has("après l'erreur"));
        EXPECT_FALSE(t.journal_has("l'entrée écrite pendant l'erreur"));
        EXPECT_TRUE(t.index().empty());
        auto settings = t.call(commands::cmd_get_settings, nlohmann::json::object());
        ASSERT_TRUE(settings.ok());
        EXPECT_NE(settings.value()["autolockMinutes"], 42);
        // Written once the disk flushes again.
        write(t, false);
    }
}

// Each source's wipe starts only once the file on the disk names its item:
// were the program to stop there (a power cut), the vault would still hold
// every item whose source is gone.
TEST(VaultFileKeeper, EachWipeStartsWithTheItemOnTheDisk) {
    test::UnlockedApp t;
    const auto older = store::read_vault_file(t.state->store.dir);
    ASSERT_TRUE(older.ok());
    nlohmann::ordered_json paths = nlohmann::ordered_json::array();
    for (int i = 0; i < 4; ++i) {
        const fs::path f = t.home() / ("f" + std::to_string(i) + ".txt");
        test::write_test_file(f, f.filename().string());
        paths.push_back(f.string());
    }
    int wipes = 0, done = 0;
    {
        test::PointHook hook([&](std::string_view point) {
            if (point == "batch.source-done" && ++done == 1) {
                ASSERT_TRUE(write_atomic(vault_file_path(t.state->store.dir), *older));
            }
            if (point != "wipe.piece") return;
            ++wipes;
            auto on_disk = load_index(t.state->store.dir, 0, t.vault.master);
            ASSERT_TRUE(on_disk.ok());
            EXPECT_EQ(on_disk->size(), 4u) << "wipe " << wipes;
        });
        auto answer = t.call(commands::protect, {{"paths", paths}});
        ASSERT_TRUE(answer.ok());
        for (const auto& r : answer.value()) EXPECT_EQ(r["ok"], true) << r.dump();
    }
    EXPECT_GE(wipes, 4);  // a pass or more each
}

// A power cut the instant a source's wipe begins, after another program put
// its file at the name: the disk holds the program's own vault file, which
// names the item and opens with the password, and the item's blob. The data
// folder and the user's files on one disk, the blobs on another.
TEST(VaultFileKeeper, APowerCutAsAWipeBeginsFindsTheItemOnTheDisks) {
    using Change = std::function<void(const fs::path& dir, const std::vector<std::uint8_t>& older)>;
    const std::pair<const char*, Change> cases[] = {
        {"an older copy renamed over it",
         [](const fs::path& dir, const std::vector<std::uint8_t>& older) {
             ASSERT_TRUE(write_atomic(vault_file_path(dir), older));
         }},
        {"an older copy written into it",
         [](const fs::path& dir, const std::vector<std::uint8_t>& older) { write_in_place(dir, 0, older); }},
        {"cut short",
         [](const fs::path& dir, const std::vector<std::uint8_t>&) { fs::resize_file(vault_file_path(dir), kHalfSize); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        test::TempDir disks;  // unmounted once the application is gone
        test::CutPowerDisk blob_disk(disks / "blobs.img", disks / "blobs", 64 << 20);
        test::CutPowerDisk data_disk(disks / "data.img", disks / "data", 64 << 20);
        if (!blob_disk.mounted() || !data_disk.mounted()) GTEST_SKIP() << test::kNeedsMountText;
        test::UnlockedApp t;
        // Moved while locked, so that the vault opens from the files on the disks.
        t.lock();
        test::move_behind_link(t.blobs(), disks / "blobs" / "blobs");
        test::move_behind_link(t.state->store.dir, disks / "data" / "data");
        test::move_behind_link(t.home(), disks / "data" / "home");
        t.unlock();
        test::write_test_file(t.home() / "avant.txt", "avant");
        auto first = t.call(commands::protect, {{"paths", {(t.home() / "avant.txt").string()}}});
        ASSERT_TRUE(first.ok() && first.value()[0]["ok"] == true);
        const auto older = on_disk(t);
        const fs::path source = t.home() / "rapport.bin";
        test::write_test_file(source, std::string(1 << 20, 'r'));
        bool cut = false;
        {
            test::PointHook hook([&](std::string_view point) {
                if (point == "protect.index-saved") c.second(t.state->store.dir, older);
                if (point != "wipe.piece" || std::exchange(cut, true)) return;
                ASSERT_TRUE(blob_disk.cut_power(disks / "blobs-after.img", disks / "blobs-after"));
                ASSERT_TRUE(data_disk.cut_power(disks / "data-after.img", disks / "data-after"));
            });
            auto answer = t.call(commands::protect, {{"paths", {source.string()}}});
            ASSERT_TRUE(answer.ok());
        }
        ASSERT_TRUE(cut);
        Store after(disks / "data-after" / "data", disks / "blobs-after" / "blobs", t.state->store.kdf);
        auto items = load_index(after.dir, 0, t.vault.master);
        ASSERT_TRUE(items.ok()) << items.error().text();
        ASSERT_EQ(items->size(), 2u);
        EXPECT_EQ(items->at(0).name, "avant.txt");
        EXPECT_EQ(items->at(1).name, "rapport.bin");
        for (const auto& item : *items) EXPECT_TRUE(fs::exists(blob_path(after.blobs_dir, item.blob))) << item.name;
        auto opened = auth::open_store_with_password(t.runtime, after, SecretString("Orange-Vélo-42!"));
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_TRUE(opened.value().has_value());
    }
}

}  // namespace
}  // namespace qm::store
