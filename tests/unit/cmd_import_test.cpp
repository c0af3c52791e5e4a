#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/cmd_import.hpp"
#include "commands/cmd_protect.hpp"
#include "commands/cmd_restore.hpp"
#include "crypto/encoding.hpp"
#include "crypto/protected_file.hpp"
#include "crypto/seal.hpp"
#include "ops/protect.hpp"
#include "support/tree_snapshot.hpp"
#include "support/unlocked_app.hpp"

namespace qm::lib {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::snapshot_tree;

// An older protected file, as the program wrote them beside the user's files.
void write_qmre(const fs::path& at, const Key32& key, const std::string& name, const std::string& content) {
    crypto::Metadata meta{name, ItemKind::File, content.size(), 1'500'000'000, 1'600'000'000, 1};
    auto r = ops::write_protected_temp(at, key, meta, [&](ops::ByteSink& s) -> ops::CryptoStatus {
        if (!s.write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}))
            return Err(crypto::CryptoError::meta());
        return std::monostate{};
    });
    ASSERT_TRUE(r);
}

store::IndexItem pending(const std::string& id, const std::string& qmre) {
    return store::IndexItem{id, "", qmre, original_path_from_qmre(qmre), "ancien", ItemKind::File, 1, 1, 1, std::nullopt};
}

TEST(OriginalPathFromQmre, StripsTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/archives/rapport.pdf.qmre", "/archives/rapport.pdf"},
        {"photos.QMRE", "photos"},
        {"/archives/.qmre", "/archives/.qmre"},
        {"/archives/notes.txt", "/archives/notes.txt"},
        {"/archives/x.qmre.bak", "/archives/x.qmre.bak"},
        {"/a.qmre/b", "/a.qmre/b"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(original_path_from_qmre(in), out) << in;
}

TEST(ImportQmre, ReencryptsIntoTheStoreAndWipesTheOldFile) {
    for (bool with_pending : {false, true}) {
        SCOPED_TRACE(with_pending ? "pending entry" : "no entry");
        test::UnlockedApp t;
        auto old = t.home() / "rapport.pdf.QMRE";
        write_qmre(old, t.vault.master, "rapport.pdf", "contenu de l'ancien fichier");
        if (with_pending) {
            std::string upper = old.string();
            for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            std::vector<store::IndexItem> items{pending("1111111111111111", upper), pending("2222222222222222", "/autre.qmre"),
                                                pending("1111111111111111", old.string())};
            t.set_index(items);
        }
        auto answer = t.call(protect, {{"paths", {old.string()}}});
        ASSERT_TRUE(answer.ok());
        EXPECT_EQ(answer.value()[0]["message"], "« rapport.pdf » est sécurisé dans le coffre.");
        EXPECT_FALSE(fs::exists(old));
        auto items = t.index();
        ASSERT_EQ(items.size(), with_pending ? 2u : 1u);
        const auto& item = items.back();
        if (with_pending) {
            EXPECT_EQ(item.id, "1111111111111111");
            EXPECT_EQ(items[0].id, "2222222222222222");
        }
        EXPECT_EQ(item.qmre_path, "");
        EXPECT_EQ(item.original_path, (t.home() / "rapport.pdf").string());
        EXPECT_EQ(item.protected_at, 1'600'000'000);
        EXPECT_EQ(item.modified, 1'500'000'000);
        bool import_events = false;
        for (auto& [name, p] : t.events->events())
            if (name == "qm-progress") import_events = p["phase"] == "import" && p["path"] == old.string();
        EXPECT_TRUE(import_events);
        EXPECT_EQ(t.journal().back().detail, "Importé dans le coffre : rapport.pdf");

        auto restored = t.call(restore_item, {{"id", item.id}});
        ASSERT_TRUE(restored.ok()) << restored.error();
        EXPECT_EQ(snapshot_tree(t.home() / "rapport.pdf").at("").content, "contenu de l'ancien fichier");
    }
}

TEST(ImportQmre, FileOfAnotherVaultIsRefusedAndLeftAlone) {
    test::UnlockedApp t;
    auto old = t.home() / "etranger.qmre";
    write_qmre(old, crypto::random_key(), "etranger", "x");
    auto before = snapshot_tree(old);
    auto answer = t.call(protect, {{"paths", {old.string()}}});
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value()[0]["ok"], false);
    EXPECT_EQ(answer.value()[0]["message"], kQmreForeignText);
    EXPECT_EQ(snapshot_tree(old), before);
    EXPECT_TRUE(t.index().empty());
    EXPECT_TRUE(t.blob_files().empty());
}

TEST(MigrateItems, ImportsThePendingEntriesInOneBatch) {
    test::UnlockedApp t;
    auto a = t.home() / "a.txt.qmre", b = t.home() / "b.txt.qmre", damaged = t.home() / "c.txt.qmre";
    write_qmre(a, t.vault.master, "a.txt", "aaa");
    write_qmre(b, t.vault.master, "b.txt", "bbb");
    write_qmre(damaged, t.vault.master, "c.txt", std::string(3000, 'c'));
    fs::resize_file(damaged, fs::file_size(damaged) - 1);
    fs::create_directories(t.home() / "dossier.qmre");
    // A FIFO where an older file was: opening it for reading would block the batch.
    const auto fifo = t.home() / "tube.qmre";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<store::IndexItem> items{pending("aaaaaaaaaaaaaaaa", a.string()), pending("dddddddddddddddd", "/absent.qmre"),
                                        pending("cccccccccccccccc", damaged.string()),
                                        pending("eeeeeeeeeeeeeeee", (t.home() / "dossier.qmre").string()),
                                        pending("ffffffffffffffff", fifo.string()),
                                        pending("bbbbbbbbbbbbbbbb", b.string())};
    t.set_index(items);

    auto answer = t.call(migrate_items, ordered_json::object());
    ASSERT_TRUE(answer.ok()) << answer.error();
    ASSERT_EQ(answer.value().size(), 4u);
    EXPECT_EQ(answer.value()[0].dump(),
              ordered_json({{"path", a.string()}, {"ok", true}, {"message", "« a.txt » importé dans le coffre."}}).dump());
    EXPECT_EQ(answer.value()[1]["path"], damaged.string());
    EXPECT_EQ(answer.value()[1]["message"], kQmreAuthText);
    EXPECT_EQ(answer.value()[2]["path"], fifo.string());
    EXPECT_EQ(answer.value()[2]["message"], ops::kSpecialFileText);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(answer.value()[3]["ok"], true);
    EXPECT_TRUE(fs::exists(damaged));
    EXPECT_EQ(t.blob_files().size(), 2u);
    std::vector<std::string> order;
    for (auto& e : t.index()) order.push_back(e.id + (e.blob.empty() ? "-" : "+"));
    EXPECT_EQ(order, (std::vector<std::string>{"dddddddddddddddd-", "cccccccccccccccc-", "eeeeeeeeeeeeeeee-",
                                               "ffffffffffffffff-", "aaaaaaaaaaaaaaaa+", "bbbbbbbbbbbbbbbb+"}));
    t.lock();
    EXPECT_FALSE(t.call(migrate_items, ordered_json::object()).ok());
}

}  // namespace
}  // namespace qm::lib
