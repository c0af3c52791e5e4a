// Another program (a sync client, a backup tool) puts an older copy of the
// vault file back behind the running program: items this program recorded,
// whose sources it wiped, must not vanish with it, and no source may be
// wiped while the vault file does not name its item.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/cmd_list.hpp"
#include "commands/cmd_protect.hpp"
#include "commands/cmd_restore.hpp"
#include "common/test_point.hpp"
#include "items/vault_check.hpp"
#include "store/atomic.hpp"
#include "store/index.hpp"
#include "store/paths.hpp"
#include "store/vault_file.hpp"
#include "support/file_text.hpp"
#include "support/point_hook.hpp"
#include "support/tree_snapshot.hpp"
#include "support/unlocked_app.hpp"

namespace qm::commands {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::write_test_file;

using test::PointHook;

ordered_json answers(const app::CommandResult& r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : ordered_json::array();
}

std::vector<std::uint8_t> vault_bytes(test::UnlockedApp& t) {
    auto bytes = store::read_vault_file(t.state->store.dir);
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? std::move(bytes).value() : std::vector<std::uint8_t>{};
}

// The two ways a copy comes back: renamed over the file, as a sync client
// does, or written into it, as `cp` does.
enum class PutBack { Renamed, WrittenInPlace };

void put_back(test::UnlockedApp& t, const std::vector<std::uint8_t>& older, PutBack how) {
    const fs::path path = store::vault_file_path(t.state->store.dir);
    if (how == PutBack::Renamed) {
        ASSERT_TRUE(store::write_atomic(path, older));
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(older.data()), static_cast<std::streamsize>(older.size()));
    ASSERT_TRUE(out.good());
}

const store::IndexItem* item_named(const std::vector<store::IndexItem>& items, const std::string& name) {
    auto it = std::find_if(items.begin(), items.end(), [&](const store::IndexItem& i) { return i.name == name; });
    return it == items.end() ? nullptr : &*it;
}

std::vector<std::string> security_details(test::UnlockedApp& t) {
    std::vector<std::string> out;
    for (const auto& e : t.journal())
        if (e.kind == "security") out.push_back(e.detail);
    return out;
}

// `n` files in the home folder, each holding its own name.
std::vector<fs::path> text_files(test::UnlockedApp& t, int n) {
    std::vector<fs::path> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(t.home() / ("f" + std::to_string(i) + ".txt"));
        write_test_file(out.back(), out.back().filename().string());
    }
    return out;
}

ordered_json paths_of(const std::vector<fs::path>& files) {
    ordered_json paths = ordered_json::array();
    for (const auto& f : files) paths.push_back(f.string());
    return paths;
}

// Restores the item into a folder of its own and answers its content.
std::string restored_text(test::UnlockedApp& t, const store::IndexItem& item) {
    const fs::path dest = t.dir / ("restored-" + item.id);
    fs::create_directories(dest);
    const auto r = t.call(restore_item, {{"id", item.id}, {"dest", dest.string()}});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return test::file_text(dest / item.name);
}

// Every path either has its item listed with its blob, or its source still
// in place, never neither; and only a listed item is answered as protected.
void expect_nothing_lost(test::UnlockedApp& t, const std::vector<fs::path>& sources, const ordered_json& answer) {
    const auto items = t.index();
    ASSERT_EQ(answer.size(), sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i].filename().string());
        const auto* item = item_named(items, sources[i].filename().string());
        const bool listed = item && fs::exists(store::blob_path(t.state->store.blobs_dir, item->blob));
        EXPECT_TRUE(listed || fs::exists(sources[i]));
        if (answer[i]["ok"] == true) {
            EXPECT_TRUE(listed) << answer[i].dump();
        }
        if (fs::exists(sources[i])) {
            EXPECT_EQ(test::file_text(sources[i]), sources[i].filename().string());
        }
    }
}

TEST(OlderVaultCopy, PutBackBetweenTwoProtectsHasTheFirstItemRecordedAgain) {
    // Put back by a rename or written in place; then, before the next
    // protection, nothing, or a journal entry of this program written over
    // the older copy.
    for (PutBack how : {PutBack::Renamed, PutBack::WrittenInPlace})
    for (bool journalled : {false, true}) {
        SCOPED_TRACE(how == PutBack::Renamed ? "renamed over it" : "written into it");
        SCOPED_TRACE(journalled ? "a journal entry after it" : "nothing after it");
        test::UnlockedApp t;
        const auto older = vault_bytes(t);
        write_test_file(t.home() / "A.txt", "A.txt");
        ASSERT_EQ(answers(t.call(protect, {{"paths", {(t.home() / "A.txt").string()}}}))[0]["ok"], true);
        ASSERT_FALSE(fs::exists(t.home() / "A.txt"));
        put_back(t, older, how);
        ASSERT_TRUE(t.index().empty());
        if (journalled) {
            const store::Entry e{t.clock.now_unix(), "fail", "Échec du déverrouillage", ""};
            ASSERT_TRUE(store::journal_append(t.state->store, t.half, t.vault.master, std::span(&e, 1), t.clock));
        }

        write_test_file(t.home() / "B.txt", "B.txt");
        const auto answer = answers(t.call(protect, {{"paths", {(t.home() / "B.txt").string()}}}));
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0]["ok"], true) << answer[0].dump();

        const auto items = t.index();
        ASSERT_EQ(items.size(), 2u);
        const auto* a = item_named(items, "A.txt");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(restored_text(t, *a), "A.txt");
        EXPECT_EQ(security_details(t),
                  std::vector<std::string>{"Fichier du coffre remplacé par un autre programme : 1 élément qu'il ne "
                                           "contenait plus y est inscrit à nouveau (A.txt)"});
        EXPECT_TRUE(t.journal_has("Sécurisé : B.txt"));
    }
}

TEST(OlderVaultCopy, PutBackDuringOneRequestLosesNoFile) {
    // Between the k-th source's wipe and the next, or during the k-th wipe,
    // in one request of many files.
    constexpr int kFiles = 48;
    struct Case {
        const char* point;
        int k;
    };
    const Case cases[] = {{"batch.source-done", 1}, {"batch.source-done", 17}, {"batch.source-done", kFiles - 1},
                          {"wipe.cut", 1}, {"wipe.cut", 30}, {"wipe.cut", kFiles}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.point) + " " + std::to_string(c.k));
        test::UnlockedApp t;
        write_test_file(t.home() / "avant.txt", "avant.txt");
        ASSERT_EQ(answers(t.call(protect, {{"paths", {(t.home() / "avant.txt").string()}}}))[0]["ok"], true);
        const auto older = vault_bytes(t);
        const auto sources = text_files(t, kFiles);
        const ordered_json paths = paths_of(sources);
        ordered_json answer;
        {
            int reached = 0;
            PointHook hook([&](std::string_view point) {
                if (point == c.point && ++reached == c.k) put_back(t, older, PutBack::Renamed);
            });
            answer = answers(t.call(protect, {{"paths", paths}}));
        }
        expect_nothing_lost(t, sources, answer);
        // Nothing stood in the way of recording them again: all of them are in.
        for (std::size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(answer[i]["ok"], true) << answer[i].dump();
        EXPECT_EQ(t.index().size(), kFiles + 1u);
        const auto notices = security_details(t);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_TRUE(notices[0].starts_with("Fichier du coffre remplacé par un autre programme : " +
                                           std::to_string(kFiles) + " éléments"))
            << notices[0];
    }
}

TEST(OlderVaultCopy, PutBackDuringOneFilesWipe) {
    // Each instant of the wipe of one file of several pieces.
    for (const char* at : {"wipe.piece", "wipe.overwritten", "wipe.zeroed", "wipe.cut"}) {
        SCOPED_TRACE(at);
        test::UnlockedApp t;
        const auto older = vault_bytes(t);
        const fs::path source = t.home() / "big.bin";
        write_test_file(source, std::string(3u << 20, 'x'));
        ordered_json answer;
        {
            bool done = false;
            PointHook hook([&](std::string_view point) {
                if (point == at && !std::exchange(done, true)) put_back(t, older, PutBack::Renamed);
            });
            answer = answers(t.call(protect, {{"paths", {source.string()}}}));
            EXPECT_TRUE(done);
        }
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0]["ok"], true) << answer[0].dump();
        const auto items = t.index();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(restored_text(t, items[0]), std::string(3u << 20, 'x'));
    }
}

TEST(OlderVaultCopy, AFileCutShortStopsTheWipes) {
    // Cut during a wipe (the item cannot be written again: the answer says
    // where its encrypted copy is) or between two wipes.
    struct Case {
        const char* what;
        const char* point;
        int wiped_before;  // sources wiped before the cut
    };
    const Case cases[] = {
        {"between two wipes", "batch.source-done", 3},
        {"during the fourth wipe", "wipe.cut", 3},
    };
    constexpr int kFiles = 10;
    const std::string kept = "Index illisible (" + std::string(store::kDamagedVaultText) +
                             ") : l'original est conservé, rien n'a été effacé.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::UnlockedApp t;
        const auto sources = text_files(t, kFiles);
        const ordered_json paths = paths_of(sources);
        ordered_json answer;
        {
            int reached = 0;
            PointHook hook([&](std::string_view point) {
                if (point == c.point && ++reached == c.wiped_before + (std::string_view(c.point) == "wipe.cut"))
                    fs::resize_file(store::vault_file_path(t.state->store.dir), store::kVaultFileSize / 2);
            });
            answer = answers(t.call(protect, {{"paths", paths}}));
        }
        ASSERT_EQ(answer.size(), sources.size());
        const int cut_in = c.wiped_before;  // the path whose wipe saw the cut
        for (int i = 0; i < kFiles; ++i) {
            SCOPED_TRACE(i);
            if (i < cut_in) {
                EXPECT_EQ(answer[i]["ok"], true) << answer[i].dump();
                EXPECT_FALSE(fs::exists(sources[i]));
            } else if (i == cut_in && std::string_view(c.point) == "wipe.cut") {
                EXPECT_EQ(answer[i]["ok"], false);
                EXPECT_FALSE(fs::exists(sources[i]));
                const auto blobs = t.blob_files();
                ASSERT_EQ(blobs.size(), static_cast<std::size_t>(kFiles));
                const std::string message = answer[i]["message"];
                EXPECT_TRUE(message.starts_with("Un autre programme a remplacé le fichier du coffre pendant "
                                                "l'effacement de l'original, et cet élément n'y figure plus"))
                    << message;
                // The blob it names is there.
                const auto open = message.find("« "), close = message.find(" »");
                ASSERT_NE(open, std::string::npos);
                EXPECT_TRUE(fs::exists(message.substr(open + 3, close - open - 3))) << message;
            } else {
                EXPECT_EQ(answer[i]["ok"], false);
                EXPECT_EQ(answer[i]["message"], kept);
                EXPECT_EQ(test::file_text(sources[i]), sources[i].filename().string());
            }
        }
    }
}

// What this program itself removed stays removed when a later look finds a
// file it did not write: its own restore, also with the blob left behind
// (a wipe of it that failed) and an older copy put back, and another
// program's removal after its journal entries (another host on a shared
// folder).
TEST(OlderVaultCopy, RemovalsAfterTheRecordAreNotUndone) {
    // Each case ends with a vault file this program did not write.
    using Remove = std::function<void(test::UnlockedApp&, const store::IndexItem&, const std::vector<std::uint8_t>&)>;
    const auto rewritten = [](test::UnlockedApp& t) {
        // The same bytes under a new file.
        ASSERT_TRUE(store::write_atomic(store::vault_file_path(t.state->store.dir), vault_bytes(t)));
    };
    const std::pair<const char*, Remove> cases[] = {
        {"restored by this program",
         [&](test::UnlockedApp& t, const store::IndexItem& a, const std::vector<std::uint8_t>&) {
             (void)restored_text(t, a);
             rewritten(t);
         }},
        {"restored by this program, its blob left behind, an older copy put back",
         [](test::UnlockedApp& t, const store::IndexItem& a, const std::vector<std::uint8_t>& older) {
             const fs::path blob = store::blob_path(t.state->store.blobs_dir, a.blob);
             const std::string bytes = test::file_text(blob);
             (void)restored_text(t, a);
             write_test_file(blob, bytes);
             put_back(t, older, PutBack::Renamed);
         }},
        {"removed by another program after this one's entries",
         [&](test::UnlockedApp& t, const store::IndexItem& a, const std::vector<std::uint8_t>&) {
             store::Store other(t.state->store.dir, t.state->store.blobs_dir, t.state->store.kdf);
             store::LoadedIndex index;
             const store::Entry e{t.clock.now_unix(), "unlockItem", "Restauré : A.txt", ""};
             store::IndexChange change{[&](const store::IndexItem& i) { return i.id == a.id; }, {}};
             ASSERT_TRUE(store::change_index_and_journal(other, index, t.half, t.vault.master, change,
                                                         std::span(&e, 1), t.clock));
             rewritten(t);
         }},
    };
    for (const auto& [what, remove] : cases) {
        SCOPED_TRACE(what);
        test::UnlockedApp t;
        const auto older = vault_bytes(t);
        write_test_file(t.home() / "A.txt", "A.txt");
        ASSERT_EQ(answers(t.call(protect, {{"paths", {(t.home() / "A.txt").string()}}}))[0]["ok"], true);
        ASSERT_EQ(t.index().size(), 1u);
        remove(t, t.index()[0], older);

        write_test_file(t.home() / "B.txt", "B.txt");
        ASSERT_EQ(answers(t.call(protect, {{"paths", {(t.home() / "B.txt").string()}}}))[0]["ok"], true);
        const auto items = t.index();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].name, "B.txt");
        EXPECT_TRUE(security_details(t).empty());
    }
}

}  // namespace
}  // namespace qm::commands
