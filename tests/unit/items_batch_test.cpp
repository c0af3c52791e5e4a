// Several paths in one request: all blobs recorded in one save of the index
// before any source goes, and nothing of a source lost when that save fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/interrupt.hpp"
#include "auth/lock.hpp"
#include "auth/second_vault.hpp"
#include "commands/cmd_import.hpp"
#include "commands/cmd_protect.hpp"
#include "common/test_point.hpp"
#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "platform/random.hpp"
#include "items/batch.hpp"
#include "items/blob.hpp"
#include "items/protect.hpp"
#include "items/vault_check.hpp"
#include "ops/names.hpp"
#include "store/atomic.hpp"
#include "store/journal.hpp"
#include "store/paths.hpp"
#include "store/vault_file.hpp"
#include "support/file_text.hpp"
#include "support/point_hook.hpp"
#include "support/small_fs.hpp"
#include "support/tree_snapshot.hpp"
#include "support/unlocked_app.hpp"

namespace qm::commands {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::write_test_file;

using test::PointHook;

void write_qmre(const fs::path& at, const Key32& key, const std::string& name, const std::string& content) {
    crypto::Metadata meta{name, crypto::ItemKind::File, content.size(), std::nullopt, 1'600'000'000, 1};
    auto r = items::write_protected_temp(at, key, meta, [&](ops::ByteSink& s) -> ops::CryptoStatus {
        if (!s.write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}))
            return Err(crypto::CryptoError::meta());
        return std::monostate{};
    });
    ASSERT_TRUE(r);
}

ordered_json answers(const app::CommandResult& r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : ordered_json::array();
}

TEST(ItemBatch, EveryBlobIsRecordedInOneSaveBeforeAnySourceGoes) {
    for (bool import : {false, true}) {
        SCOPED_TRACE(import ? "import of older files" : "protect request");
        test::UnlockedApp t;
        std::vector<fs::path> sources;
        std::vector<store::IndexItem> pending;
        for (int i = 0; i < 3; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            if (import) {
                sources.push_back(t.home() / (name + ".qmre"));
                fs::create_directories(t.home());
                write_qmre(sources.back(), t.vault.master, name, "contenu " + name);
                pending.push_back({"000000000000000" + std::to_string(i), "", sources.back().string(),
                                   ops::original_path_from_qmre(sources.back().string()), name,
                                   crypto::ItemKind::File, 1, 1, 1, std::nullopt});
            } else {
                sources.push_back(t.home() / name);
                write_test_file(sources.back(), "contenu " + name);
            }
        }
        t.set_index(pending);

        int saves = 0;
        PointHook hook([&](std::string_view point) {
            if (point != "protect.index-saved") return;
            ++saves;
            // Recorded and journalled, all three, and not one source touched yet.
            int stored = 0;
            for (const auto& e : t.index()) stored += e.blob.empty() ? 0 : 1;
            EXPECT_EQ(stored, 3);
            for (const auto& s : sources) EXPECT_TRUE(fs::exists(s)) << s;
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(t.journal_has(std::string(import ? "Importé dans le coffre : " : "Sécurisé : ") + "f" +
                                          std::to_string(i) + ".txt"));
        });
        ordered_json paths = ordered_json::array();
        for (const auto& s : sources) paths.push_back(s.string());
        paths.push_back((t.home() / "absent.txt").string());
        const auto answer = import ? answers(t.call(migrate_items, ordered_json::object()))
                                   : answers(t.call(protect, {{"paths", paths}}));
        EXPECT_EQ(saves, 1);
        ASSERT_EQ(answer.size(), import ? 3u : 4u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(answer[i]["ok"], true) << answer[i].dump();
        if (!import) {
            EXPECT_EQ(answer[3]["message"], items::kNotFoundText);
        }
        for (const auto& s : sources) EXPECT_FALSE(fs::exists(s)) << s;
        const auto items = t.index();
        ASSERT_EQ(items.size(), 3u);  // the pending entries gave way to their items
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(items[i].name, "f" + std::to_string(i) + ".txt");
        EXPECT_EQ(t.blob_files().size(), 3u);
    }
}

TEST(ItemBatch, AFailedSaveRemovesEveryPlacedBlobAndWipesNothing) {
    struct Case {
        const char* what;
        // Prepares the vault; the hook it answers runs at each named instant.
        std::function<std::function<void(std::string_view)>(test::UnlockedApp&)> arrange;
        std::string message;
        std::function<void(test::UnlockedApp&)> undo = nullptr;
        std::vector<std::string> journalled = {};  // the entries the failure adds
    };
    const Case cases[] = {
        {"index without room for the batch",
         [](test::UnlockedApp& t) {
             // One entry whose name leaves less room than any new entry needs.
             store::IndexItem big{"00000000000000aa", "", "/x.qmre", "/x", "", crypto::ItemKind::File, 1, 1, 1,
                                  std::nullopt};
             const std::size_t base = record::to_compact(std::vector<store::IndexItem>{big}).size();
             big.name.assign(store::kIndexRegion.max_payload() - base - 100, 'n');
             t.set_index({big});
             return [](std::string_view) {};
         },
         "Index non enregistré (" + std::string(crypto::kCapacityText) +
             ") : l'original est conservé, rien n'a été effacé."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::UnlockedApp t;
        const auto on_point = c.arrange(t);
        const auto index_before = t.index();
        const auto journal_before = t.journal();
        ordered_json paths = ordered_json::array();
        for (int i = 0; i < 3; ++i) {
            write_test_file(t.home() / ("f" + std::to_string(i)), "contenu " + std::to_string(i));
            paths.push_back((t.home() / ("f" + std::to_string(i))).string());
        }
        paths.push_back((t.home() / "absent").string());
        ordered_json answer;
        {
            PointHook hook(on_point);
            answer = answers(t.call(protect, {{"paths", paths}}));
        }
        ASSERT_EQ(answer.size(), 4u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(answer[i]["ok"], false);
            EXPECT_EQ(answer[i]["message"], c.message);
            EXPECT_EQ(test::file_text(t.home() / ("f" + std::to_string(i))), "contenu " + std::to_string(i));
        }
        EXPECT_EQ(answer[3]["message"], items::kNotFoundText);
        EXPECT_TRUE(t.blob_files().empty());
        if (c.undo) c.undo(t);
        EXPECT_EQ(t.index(), index_before);
        auto journal = t.journal();
        ASSERT_EQ(journal.size(), journal_before.size() + c.journalled.size());
        std::vector<std::string> added;
        for (std::size_t i = journal_before.size(); i < journal.size(); ++i) added.push_back(journal[i].detail);
        journal.resize(journal_before.size());
        EXPECT_EQ(journal, journal_before);
        EXPECT_EQ(added, c.journalled);
    }
}

TEST(ItemBatch, APathOverlappingOneAlreadyPlacedFindsItRecordedAndWiped) {
    // What each path finds is what it would find had the paths before it
    // been protected and wiped one by one.
    struct Case {
        const char* what;
        std::vector<std::string> paths;  // below the home folder
        std::vector<bool> ok;
        std::uint64_t folder_files;  // in the folder's item, when there is one
    };
    const Case cases[] = {
        {"a folder, then a file inside it", {"Docs", "Docs/a.txt"}, {true, false}, 2},
        {"a file, then its folder", {"Docs/a.txt", "Docs"}, {true, true}, 1},
        {"the same file twice", {"Docs/a.txt", "Docs/../Docs/a.txt"}, {true, false}, 0},
        {"two files side by side", {"Docs/a.txt", "Docs/b.txt"}, {true, true}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::UnlockedApp t;
        write_test_file(t.home() / "Docs" / "a.txt", "a");
        write_test_file(t.home() / "Docs" / "b.txt", "b");
        ordered_json paths = ordered_json::array();
        for (const auto& p : c.paths) paths.push_back((t.home() / p).string());
        const auto answer = answers(t.call(protect, {{"paths", paths}}));
        ASSERT_EQ(answer.size(), c.paths.size());
        for (std::size_t i = 0; i < c.paths.size(); ++i) {
            EXPECT_EQ(answer[i]["ok"], c.ok[i]) << answer[i].dump();
            if (!c.ok[i]) {
                EXPECT_EQ(answer[i]["message"], items::kNotFoundText);
            }
        }
        std::size_t recorded = 0;
        for (bool ok : c.ok) recorded += ok ? 1 : 0;
        const auto items = t.index();
        ASSERT_EQ(items.size(), recorded);
        for (const auto& item : items) {
            if (item.kind == crypto::ItemKind::Folder) {
                EXPECT_EQ(item.file_count, c.folder_files);
            }
        }
    }
}

// Between the record and the wipes another program may put an older copy of
// the vault file back (a sync, a restored backup): its index does not name
// the new blobs. They are recorded again while their blobs are still here;
// otherwise their sources must stay. A writer that only added to the file
// (another program's journal entry) leaves the wipes alone.
TEST(ItemBatch, ASourceGoesOnlyWhileTheFileNamesItsBlobAndTheBlobIsThere) {
    struct Case {
        const char* what;
        std::function<void(test::UnlockedApp&, const std::vector<std::uint8_t>& older)> at_record;
        bool wiped;
        const char* kept_text = nullptr;
    };
    const Case cases[] = {
        {"an older copy of the file put back",
         [](test::UnlockedApp& t, const std::vector<std::uint8_t>& older) {
             ASSERT_TRUE(store::write_atomic(store::vault_file_path(t.state->store.dir), older));
         },
         true},
        {"an older copy of the file put back, the new blobs taken away",
         [](test::UnlockedApp& t, const std::vector<std::uint8_t>& older) {
             for (const auto& e : t.index())
                 if (e.name != "avant.txt") fs::remove(store::blob_path(t.state->store.blobs_dir, e.blob));
             ASSERT_TRUE(store::write_atomic(store::vault_file_path(t.state->store.dir), older));
         },
         false, items::kBlobGoneText},
        {"another writer's journal entry",
         [](test::UnlockedApp& t, const std::vector<std::uint8_t>&) {
             const store::Entry e{1, "security", "ailleurs", ""};
             ASSERT_TRUE(store::journal_append(t.state->store, t.half, t.vault.master, std::span(&e, 1)));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::UnlockedApp t;
        write_test_file(t.home() / "avant.txt", "avant");
        ASSERT_EQ(answers(t.call(protect, {{"paths", {(t.home() / "avant.txt").string()}}}))[0]["ok"], true);
        auto older = store::read_vault_file(t.state->store.dir);
        ASSERT_TRUE(older.ok());
        std::vector<fs::path> sources;
        ordered_json paths = ordered_json::array();
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            sources.push_back(t.home() / name);
            write_test_file(sources.back(), name);
            paths.push_back(sources.back().string());
        }
        bool done = false;
        PointHook hook([&](std::string_view point) {
            if (point != "protect.index-saved" || std::exchange(done, true)) return;
            c.at_record(t, *older);
        });
        const auto answer = answers(t.call(protect, {{"paths", paths}}));
        ASSERT_EQ(answer.size(), sources.size());
        for (std::size_t i = 0; i < sources.size(); ++i) {
            EXPECT_EQ(answer[i]["ok"], c.wiped) << answer[i].dump();
            EXPECT_EQ(fs::exists(sources[i]), !c.wiped);
            if (!c.wiped) {
                EXPECT_EQ(answer[i]["message"], c.kept_text);
                EXPECT_EQ(test::file_text(sources[i]), sources[i].filename().string());
            }
        }
        // Put back whole: what was recorded stays recorded.
        EXPECT_EQ(t.index().size(), 4u);
    }
}

TEST(ItemBatch, TheLoadedIndexDoesNotOutliveItsSession) {
    // Kept after an operation while the vault is open; dropped by a lock,
    // also by one that comes while a batch still works with its copy.
    for (bool during : {false, true}) {
        SCOPED_TRACE(during ? "lock during the batch" : "lock after it");
        test::UnlockedApp t;
        write_test_file(t.home() / "a.txt", "a");
        {
            PointHook hook([&](std::string_view point) {
                if (during && point == "protect.blob-placed") auth::lock_session(t.app, "test");
            });
            ASSERT_EQ(answers(t.call(protect, {{"paths", {(t.home() / "a.txt").string()}}}))[0]["ok"], true);
        }
        if (!during) {
            std::lock_guard l(t.state->store_lock);
            EXPECT_EQ(t.state->index_cache.items.size(), 1u);
        }
        if (!during) auth::lock_session(t.app, "test");
        std::lock_guard l(t.state->store_lock);
        EXPECT_TRUE(t.state->index_cache.items.empty());
        EXPECT_TRUE(t.state->index_cache.text.empty());
        EXPECT_FALSE(t.state->index_cache.loaded);
    }
}

// ---- what another operation finds while a batch works -----------------------

// Whether op_lock is free, asked from another thread (the batch's own thread
// may hold it).
bool op_lock_free(app::AppState& st) {
    bool free = false;
    std::thread([&] {
        if (st.op_lock.try_lock()) {
            free = true;
            st.op_lock.unlock();
        }
    }).join();
    return free;
}

// Runs `other` once the batch's first path is done: at once when nothing
// holds op_lock then (or when `now`), otherwise on a thread of its own that
// waits for it, joined at the end.
struct AfterFirstPath {
    AfterFirstPath(test::UnlockedApp& t, std::function<void()> other, bool now = false)
        : hook([this, &t, other = std::move(other), now, done = false](std::string_view point) mutable {
              if (point != "batch.path-done" || done) return;
              done = true;
              if (now || op_lock_free(*t.state))
                  other();
              else
                  later = std::thread(other);
          }) {}
    ~AfterFirstPath() { join(); }
    void join() {
        if (later.joinable()) later.join();
    }
    std::thread later;
    PointHook hook;
};

// Every file is either still at its source, whole, or recorded with its blob.
void expect_nothing_lost(test::UnlockedApp& t, const std::vector<fs::path>& sources,
                         const std::vector<std::string>& contents) {
    const auto items = t.index();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (fs::exists(sources[i])) {
            EXPECT_EQ(test::file_text(sources[i]), contents[i]) << sources[i];
            continue;
        }
        bool stored = false;
        for (const auto& item : items)
            if (item.original_path == sources[i].string())
                stored = stored || fs::exists(t.blobs() / (item.blob + ".bin"));
        EXPECT_TRUE(stored) << sources[i] << " is neither at its source nor in the vault";
    }
}

TEST(ItemBatch, NothingPlacedAndNotYetRecordedIsSeenOrRemovedByAnotherOperation) {
    struct Case {
        const char* what;
        // Done while the first path's blob is placed and the batch goes on.
        std::function<void(test::UnlockedApp&, const std::vector<fs::path>&)> meanwhile;
        std::vector<bool> ok;
        std::string first_message;  // of the first path, when it fails
        bool by_the_batch_thread = false;  // not another operation: done at once
        bool blob_left = false;  // a blob file no index names stays (not the batch's to remove)
    };
    // The first path's blob changed in place: same file, another length.
    auto resize_blob = [](test::UnlockedApp& t, std::intmax_t by) {
        for (const auto& name : t.blob_files()) {
            const fs::path blob = t.blobs() / name;
            fs::resize_file(blob, static_cast<std::uintmax_t>(static_cast<std::intmax_t>(fs::file_size(blob)) + by));
        }
    };
    const Case cases[] = {
        {"the second vault deleted with the master password",
         [](test::UnlockedApp& t, const std::vector<fs::path>&) {
             auto r = auth::second_vault_delete(t.app, SecretString("Orange-Vélo-42!"));
             ASSERT_TRUE(r) << r.error();
             EXPECT_EQ(r.value(), 0u);  // nothing but this vault's blobs
         },
         {true, true, true}, ""},
        {"the placed blob removed behind the batch's back",
         [](test::UnlockedApp& t, const std::vector<fs::path>&) {
             for (const auto& name : t.blob_files()) fs::remove(t.blobs() / name);
         },
         {false, true, true}, items::kBlobLostText, true},
        {"the source removed once its blob is placed",
         [](test::UnlockedApp&, const std::vector<fs::path>& sources) { fs::remove(sources[0]); },
         {false, true, true}, items::kNotFoundText, true},
        {"the placed blob cut short in place",
         [&](test::UnlockedApp& t, const std::vector<fs::path>&) { resize_blob(t, -1); },
         {false, true, true}, items::kBlobLostText, true, true},
        {"the placed blob appended to in place",
         [&](test::UnlockedApp& t, const std::vector<fs::path>&) { resize_blob(t, 1); },
         {false, true, true}, items::kBlobLostText, true, true},
        // As a sync client restoring another version does: only the file's
        // identity tells, its name and length are the blob's.
        {"the placed blob replaced by another file of its length",
         [](test::UnlockedApp& t, const std::vector<fs::path>&) {
             for (const auto& name : t.blob_files()) {
                 const fs::path blob = t.blobs() / name, other = t.blobs() / "version";
                 write_test_file(other, std::string(fs::file_size(blob), 'v'));
                 fs::rename(other, blob);
             }
         },
         {false, true, true}, items::kBlobLostText, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::UnlockedApp t;
        std::vector<fs::path> sources;
        std::vector<std::string> contents;
        ordered_json paths = ordered_json::array();
        for (int i = 0; i < 3; ++i) {
            sources.push_back(t.home() / ("f" + std::to_string(i) + ".txt"));
            contents.push_back(std::string(300'000, static_cast<char>('a' + i)));
            write_test_file(sources.back(), contents.back());
            paths.push_back(sources.back().string());
        }
        ordered_json answer;
        {
            AfterFirstPath other(t, [&] { c.meanwhile(t, sources); }, c.by_the_batch_thread);
            answer = answers(t.call(protect, {{"paths", paths}}));
        }
        ASSERT_EQ(answer.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(answer[i]["ok"], c.ok[i]) << answer[i].dump();
        if (!c.ok[0]) {
            EXPECT_EQ(answer[0]["message"], c.first_message);
        }
        if (c.first_message == items::kNotFoundText) {
            sources.erase(sources.begin());  // the test removed it
            contents.erase(contents.begin());
        }
        expect_nothing_lost(t, sources, contents);
        std::vector<std::string> blobs;
        for (const auto& item : t.index()) blobs.push_back(item.blob + ".bin");
        std::sort(blobs.begin(), blobs.end());
        auto files = t.blob_files();
        std::sort(files.begin(), files.end());
        if (c.blob_left) {
            EXPECT_EQ(files.size(), blobs.size() + 1);
            std::vector<std::string> named;
            std::set_intersection(files.begin(), files.end(), blobs.begin(), blobs.end(), std::back_inserter(named));
            EXPECT_EQ(named, blobs);  // every entry with its blob
        } else {
            EXPECT_EQ(files, blobs);  // no blob without its entry, no entry without its blob
        }
        EXPECT_EQ(t.index().size(), static_cast<std::size_t>(std::count(c.ok.begin(), c.ok.end(), true)));
    }
}

TEST(ItemBatch, TwoBatchesOverTheSameFilesStoreEachFileOnce) {
    test::UnlockedApp t;
    ordered_json paths = ordered_json::array();
    for (int i = 0; i < 3; ++i) {
        write_test_file(t.home() / ("f" + std::to_string(i)), "contenu " + std::to_string(i));
        paths.push_back((t.home() / ("f" + std::to_string(i))).string());
    }
    ordered_json first, second;
    {
        AfterFirstPath other(t, [&] { second = answers(t.call(protect, {{"paths", paths}})); });
        first = answers(t.call(protect, {{"paths", paths}}));
        other.join();
    }
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Protected by one of the two; the other found nothing there.
        EXPECT_NE(first[i]["ok"], second[i]["ok"]) << first[i].dump() << second[i].dump();
        const auto& missed = first[i]["ok"] == true ? second[i] : first[i];
        EXPECT_EQ(missed["message"], items::kNotFoundText);
    }
    const auto items = t.index();
    ASSERT_EQ(items.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::count_if(items.begin(), items.end(),
                                [&](const auto& e) { return e.name == "f" + std::to_string(i); }),
                  1);
    EXPECT_EQ(t.blob_files().size(), 3u);
}

TEST(ItemBatch, AFullIndexRecordsWhatFitsInOrder) {
    test::UnlockedApp t;
    constexpr int kFiles = 5, kRoom = 2;
    ordered_json paths = ordered_json::array();
    for (int i = 0; i < kFiles; ++i) {
        write_test_file(t.home() / ("f" + std::to_string(i)), "contenu " + std::to_string(i));
        paths.push_back((t.home() / ("f" + std::to_string(i))).string());
    }
    // Entries such as the batch makes, their numbers as wide.
    t.leave_index_room(kRoom, {"0123456789abcdef", crypto::new_id(), "", (t.home() / "f0").string(), "f0",
                               crypto::ItemKind::File, 9, 1, 9'999'999'999, 9'999'999'999});

    const auto answer = answers(t.call(protect, {{"paths", paths}}));
    ASSERT_EQ(answer.size(), static_cast<std::size_t>(kFiles));
    const std::string full = "Index non enregistré (" + std::string(crypto::kCapacityText) +
                             ") : l'original est conservé, rien n'a été effacé.";
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answer[i]["ok"], i < kRoom) << answer[i].dump();
        EXPECT_EQ(fs::exists(t.home() / ("f" + std::to_string(i))), i >= kRoom);
        if (i >= kRoom) {
            EXPECT_EQ(answer[i]["message"], full);
        }
    }
    EXPECT_EQ(t.index().size(), 1u + kRoom);
    EXPECT_EQ(t.blob_files().size(), static_cast<std::size_t>(kRoom));
}

// The blobs and the sources on one nearly full disk: a step ends before a
// blob that would not fit, and its record and wipes give the room back. When
// the vault file is on that disk too, the record rewrites it beside itself:
// the step ends while that rewrite still has room, before the next blob
// takes it.
TEST(ItemBatch, AStepEndsBeforeTheNextBlobWouldNotFitAndWipesWhatItPlaced) {
    constexpr std::size_t kFile = 4 << 20;
    struct Case {
        const char* what;
        int files;
        std::size_t disk;
        bool vault_file_on_it;
    };
    const Case cases[] = {
        // Room for the sources and one blob beside them.
        {"blobs and sources", 3, 3 * kFile + kFile + kFile / 2, false},
        // Beside the sources, the vault file and the first blob, about 7 MiB:
        // enough for the second blob and its margin, not for it and a rewrite.
        {"blobs, sources and the vault file", 2, 2 * kFile + store::kVaultFileSize + kFile + (7 << 20), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::UnlockedApp t;
        test::SmallFs small(t.dir / "small", c.disk);
        if (!small.mounted()) GTEST_SKIP() << test::kNeedsMountText;
        test::move_behind_link(t.blobs(), t.dir / "small" / "blobs");
        if (c.vault_file_on_it) test::move_behind_link(t.state->store.dir, t.dir / "small" / "data");
        ordered_json paths = ordered_json::array();
        for (int i = 0; i < c.files; ++i) {
            const fs::path p = t.dir / "small" / ("f" + std::to_string(i));
            std::string data(kFile, '\0');
            platform::random_bytes(data.data(), data.size());
            write_test_file(p, data);
            paths.push_back(p.string());
        }
        const auto answer = answers(t.call(protect, {{"paths", paths}}));
        ASSERT_EQ(answer.size(), static_cast<std::size_t>(c.files));
        // As requests of one path each would have done.
        for (const auto& a : answer) EXPECT_EQ(a["ok"], true) << a.dump();
        EXPECT_EQ(t.index().size(), static_cast<std::size_t>(c.files));
        EXPECT_EQ(t.blob_files().size(), static_cast<std::size_t>(c.files));
        fs::remove(t.blobs());
        if (c.vault_file_on_it) fs::remove(t.state->store.dir);
    }
}

TEST(ItemBatch, AStepIsBoundedAndLetsOtherOperationsInBetween) {
    test::UnlockedApp t;
    const std::size_t files = 2 * items::Batch::kStepPaths + 1;
    ordered_json paths = ordered_json::array();
    for (std::size_t i = 0; i < files; ++i) {
        write_test_file(t.home() / ("f" + std::to_string(i)), "x");
        paths.push_back((t.home() / ("f" + std::to_string(i))).string());
    }
    std::vector<std::size_t> recorded;
    std::size_t free_between = 0;
    {
        PointHook hook([&](std::string_view point) {
            if (point == "protect.index-saved") recorded.push_back(t.index().size());
            // Between steps, op_lock is there for another operation to take.
            if (point == "batch.path-done" && op_lock_free(*t.state)) ++free_between;
        });
        const auto answer = answers(t.call(protect, {{"paths", paths}}));
        for (const auto& a : answer) EXPECT_EQ(a["ok"], true) << a.dump();
    }
    ASSERT_GE(recorded.size(), 3u);
    std::size_t before = 0;
    for (std::size_t n : recorded) {
        EXPECT_LE(n - before, items::Batch::kStepPaths);
        before = n;
    }
    EXPECT_EQ(before, files);
    EXPECT_GE(free_between, 2u);
}

// An index with no slack left: what fits to the byte is recorded, and with
// one byte fewer the last path waits for room; the step is never lost whole.
TEST(ItemBatch, AnIndexFilledToTheByteRecordsExactlyWhatFits) {
    constexpr int kFiles = 3, kRoom = 2;
    const std::pair<std::ptrdiff_t, int> cases[] = {{0, kRoom}, {-1, kRoom - 1}};
    for (const auto& [slack, fits] : cases) {
        SCOPED_TRACE(slack);
        test::UnlockedApp t;
        // An entry such as the batch makes for each path: same lengths of name, content and times.
        const fs::path probe = t.home() / "p0";
        write_test_file(probe, "contenu");
        ASSERT_EQ(answers(t.call(protect, {{"paths", {probe.string()}}}))[0]["ok"], true);
        t.leave_index_room(kRoom, t.index().at(0), slack);
        ordered_json paths = ordered_json::array();
        for (int i = 0; i < kFiles; ++i) {
            const fs::path p = t.home() / ("f" + std::to_string(i));
            write_test_file(p, "contenu");
            paths.push_back(p.string());
        }
        const auto answer = answers(t.call(protect, {{"paths", paths}}));
        ASSERT_EQ(answer.size(), static_cast<std::size_t>(kFiles));
        for (int i = 0; i < kFiles; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(answer[i]["ok"], i < fits) << answer[i].dump();
            EXPECT_EQ(fs::exists(t.home() / ("f" + std::to_string(i))), i >= fits);
        }
        EXPECT_EQ(t.index().size(), 1u + fits);
    }
}

// A panic once a blob is read back, before its rename: no blob takes its
// name, nothing is recorded and the source stays.
TEST(ItemBatch, APanicBeforeTheBlobIsRenamedLeavesTheSourceAlone) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        test::UnlockedApp t;
        const fs::path source = t.home() / (folder ? "Docs" : "rapport.txt");
        const fs::path file = folder ? source / "a.txt" : source;
        write_test_file(file, "rapport");
        ordered_json answer;
        {
            PointHook hook([&](std::string_view point) {
                if (point == "protect.read-back-done") ++t.state->panics;
            });
            answer = answers(t.call(protect, {{"paths", {source.string()}}}));
        }
        EXPECT_EQ(answer[0]["ok"], false);
        EXPECT_EQ(answer[0]["message"], std::string(app::kStoppedByPanicText)) << answer.dump();
        EXPECT_EQ(test::file_text(file), "rapport");
        EXPECT_TRUE(t.blob_files().empty());
        EXPECT_TRUE(t.index().empty());
    }
}

}  // namespace
}  // namespace qm::commands
