#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>

#include <fcntl.h>

#include "auth/lock.hpp"
#include "auth/open_store.hpp"
#include "commands/cmd_import.hpp"
#include "commands/cmd_protect.hpp"
#include "commands/cmd_restore.hpp"
#include "common/test_point.hpp"
#include "crypto/protected_file.hpp"
#include "items/blob.hpp"
#include "items/import.hpp"
#include "items/restore.hpp"
#include "items/vault_check.hpp"
#include "ops/recovery_scan.hpp"
#include "platform/random.hpp"
#include "store/kept_file.hpp"
#include "store/paths.hpp"
#include "store/vault_file.hpp"
#include "vault/half.hpp"
#include "support/file_text.hpp"
#include "support/legacy_vault.hpp"
#include "support/permission_bits.hpp"
#include "support/small_fs.hpp"
#include "support/tree_snapshot.hpp"
#include "support/unlocked_app.hpp"

namespace qm::commands {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::snapshot_tree;
using test::write_test_file;

ordered_json ok_json(const app::CommandResult& r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : ordered_json();
}

// Protects the paths below the home folder in one batch: each is refused
// with `text`, and nothing is touched.
void expect_all_refused(test::UnlockedApp& t, std::span<const char* const> below_home, const std::string& text) {
    const auto before = snapshot_tree(t.home());
    ordered_json paths = ordered_json::array();
    for (const char* c : below_home) paths.push_back((t.home() / c).string());
    auto answer = ok_json(t.call(protect, {{"paths", paths}}));
    ASSERT_EQ(answer.size(), below_home.size());
    for (std::size_t i = 0; i < below_home.size(); ++i) {
        SCOPED_TRACE(below_home[i]);
        EXPECT_EQ(answer[i]["path"], paths[i]);
        EXPECT_EQ(answer[i]["ok"], false);
        EXPECT_EQ(answer[i]["message"], text);
    }
    EXPECT_EQ(snapshot_tree(t.home()), before);
    EXPECT_TRUE(t.blob_files().empty());
    EXPECT_TRUE(t.index().empty());
}

TEST(ProtectCommand, RefusedPathsLeaveEverythingInPlace) {
    test::UnlockedApp t;
    auto& st = *t.state;
    write_test_file(t.home() / "quillmere-cle-de-recuperation.pdf", "clé");
    write_test_file(t.home() / "Docs" / "a.txt", "a");
    write_test_file(t.home() / "Docs" / "sous" / "export.pdf", "%PDF QUILLMERE-RECOVERY-KEY-DOCUMENT %%EOF");
    write_test_file(t.home() / "cible.txt", "c");
    fs::create_symlink(t.home() / "cible.txt", t.home() / "lien");
    fs::create_directories(st.store.blobs_dir);
    fs::create_directories(st.data_dir / "sous");
    const fs::path in_work = t.temp_work() / "0123456789ab";
    fs::create_directories(in_work);

    const std::pair<std::string, std::string> cases[] = {
        {(t.home() / "absent").string(), items::kNotFoundText},
        {"", items::kNotFoundText},
        {(t.home() / "lien").string(), items::kLinkText},
        {"/", items::kDriveRootText},
        {"/.", items::kDriveRootText},
        {"//./", items::kDriveRootText},
        {"/..", items::kOwnFolderText},  // holds the data folder
        {st.data_dir.string(), items::kOwnFolderText},
        {(st.data_dir / "sous").string() + "/", items::kOwnFolderText},
        {(st.data_dir / "sous" / "..").string(), items::kOwnFolderText},
        {st.store.blobs_dir.string(), items::kOwnFolderText},
        {st.store.blobs_dir.parent_path().string(), items::kOwnFolderText},
        {in_work.string(), items::kOwnFolderText},
        {t.dir.path().string(), items::kOwnFolderText},  // holds the data folder
        {(t.home() / "quillmere-cle-de-recuperation.pdf").string(), ops::kRecoveryDocumentText},
        {(t.home() / "Docs").string(), ops::kRecoveryDocumentText},
    };
    auto before = snapshot_tree(t.home());
    ordered_json paths = ordered_json::array();
    for (const auto& c : cases) paths.push_back(c.first);
    auto answer = ok_json(t.call(protect, {{"paths", paths}}));
    ASSERT_EQ(answer.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].first);
        EXPECT_EQ(answer[i]["path"], cases[i].first);
        EXPECT_EQ(answer[i]["ok"], false);
        EXPECT_EQ(answer[i]["message"], cases[i].second);
    }
    EXPECT_EQ(snapshot_tree(t.home()), before);
    EXPECT_TRUE(t.blob_files().empty());
    EXPECT_TRUE(t.index().empty());
}

// A path whose last name is ".." names no item of its own: it is refused,
// with or without a final separator, and nothing of where it leads is
// touched (past a link, the parent of the link's target).
TEST(ProtectCommand, APathEndingInDotDotIsRefusedAndTouchesNothing) {
    test::UnlockedApp t;
    write_test_file(t.home() / "docs" / "sub" / "s.txt", "s");
    write_test_file(t.home() / "docs" / "a.txt", "a");
    write_test_file(t.home() / "autre" / "dedans" / "d.txt", "d");
    write_test_file(t.home() / "autre" / "b.txt", "b");
    fs::create_directory_symlink(t.home() / "autre" / "dedans", t.home() / "lien");
    const char* cases[] = {
        "docs/sub/..", "docs/sub/../", "docs/sub/../.", "docs/sub/..//./", "docs/./sub/..", "lien/..", "lien/../",
    };
    expect_all_refused(t, cases, "Métadonnées invalides");
    EXPECT_TRUE(fs::is_symlink(t.home() / "lien"));
}

// A folder and its ".." in one batch: the ".." is refused whichever comes
// first, and the folder is protected all the same.
TEST(ProtectCommand, AFolderAndItsDotDotInOneBatch) {
    for (const bool sub_first : {true, false}) {
        SCOPED_TRACE(sub_first ? "the folder first" : "its \"..\" first");
        test::UnlockedApp t;
        write_test_file(t.home() / "docs" / "sub" / "s.txt", "s");
        write_test_file(t.home() / "docs" / "a.txt", "a");
        const std::string sub = (t.home() / "docs" / "sub").string();
        const std::string up = sub + "/..";
        auto answer = ok_json(t.call(protect, {{"paths", sub_first ? ordered_json{sub, up} : ordered_json{up, sub}}}));
        // Once the folder is gone, its ".." is not there either.
        const std::string up_text = sub_first ? items::kNotFoundText : "Métadonnées invalides";
        EXPECT_EQ(answer[sub_first ? 0 : 1]["message"], "« sub » est sécurisé dans le coffre.");
        EXPECT_EQ(answer[sub_first ? 1 : 0]["message"], up_text);
        ASSERT_EQ(t.index().size(), 1u);
        EXPECT_EQ(t.index()[0].name, "sub");
        EXPECT_EQ(test::file_text(t.home() / "docs" / "a.txt"), "a");
        EXPECT_FALSE(fs::exists(sub));
    }
}

// A final "/" or "/." after a folder's name names the same thing as the
// path without it: the folder itself, kept in the index exactly as given,
// and it comes back where it was.
TEST(ProtectCommand, AFinalSeparatorOrDotNamesThePathItself) {
    const struct {
        const char* given;  // below the home folder
        const char* named;  // what it names
    } cases[] = {
        {"docs/", "docs"},    {"docs//", "docs"},    {"docs/.", "docs"},          {"docs/./", "docs"},
        {"docs/./.", "docs"}, {"docs/.//.", "docs"}, {"docs/sub/./", "docs/sub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        test::UnlockedApp t;
        write_test_file(t.home() / "docs" / "sub" / "s.txt", "s");
        write_test_file(t.home() / "docs" / "a.txt", "a");
        const fs::path named = t.home() / c.named;
        const std::string name = named.filename().string();
        // The root comes back with the restore's own time.
        const auto named_before = snapshot_tree(named, false);
        const std::string given = (t.home() / c.given).string();

        auto answer = ok_json(t.call(protect, {{"paths", {given}}}));
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0]["path"], given);
        EXPECT_EQ(answer[0]["message"], "« " + name + " » est sécurisé dans le coffre.");
        ASSERT_EQ(t.index().size(), 1u);
        const store::IndexItem item = t.index()[0];
        EXPECT_EQ(item.name, name);
        EXPECT_EQ(item.original_path, given);
        EXPECT_FALSE(fs::exists(named));

        EXPECT_EQ(ok_json(t.call(restore_item, {{"id", item.id}})), named.string());
        EXPECT_EQ(snapshot_tree(named, false), named_before);
    }
}

// A link named with a final "/" or "/." is the link: refused, and neither
// it nor what it leads to is touched. A link earlier in the path is the
// way the user chose to name a folder.
TEST(ProtectCommand, ALinkNamedWithAFinalSeparatorOrDotIsNotFollowed) {
    test::UnlockedApp t;
    write_test_file(t.home() / "x" / "y" / "z.txt", "z");
    write_test_file(t.home() / "cible.txt", "c");
    fs::create_directory_symlink(t.home() / "x" / "y", t.home() / "lien");
    fs::create_symlink(t.home() / "cible.txt", t.home() / "lien-fichier");
    fs::create_directory_symlink("lien", t.home() / "lien-de-lien");
    fs::create_symlink(t.home() / "nulle-part", t.home() / "lien-mort");
    const char* cases[] = {
        "lien/",         "lien//",         "lien/.",        "lien/./",      "lien/./.", "lien/.//",
        "lien-fichier/", "lien-fichier/.", "lien-de-lien/", "lien-de-lien/.", "lien-mort/", "lien-mort/.",
    };
    expect_all_refused(t, cases, items::kLinkText);
    EXPECT_EQ(test::file_text(t.home() / "x" / "y" / "z.txt"), "z");

    // Through the link to a folder inside its target: that folder is the item.
    write_test_file(t.home() / "x" / "y" / "w" / "v.txt", "v");
    auto inside = ok_json(t.call(protect, {{"paths", {(t.home() / "lien" / "w" / "").string()}}}));
    EXPECT_EQ(inside[0]["message"], "« w » est sécurisé dans le coffre.");
    EXPECT_FALSE(fs::exists(t.home() / "x" / "y" / "w"));
    EXPECT_EQ(test::file_text(t.home() / "x" / "y" / "z.txt"), "z");
}

// Only a folder is found under a name with a final "/" or "/.": a file so
// named is not there for the system (ENOTDIR), be it an older protected file
// or a FIFO, and it is left as it was.
TEST(ProtectCommand, AFileNamedWithAFinalSeparatorOrDotIsNotFound) {
    test::UnlockedApp t;
    write_test_file(t.home() / "f.txt", "f");
    // One the vault would take in, and wipe, under its own name.
    test::write_file_qmre(t.home() / "x.qmre", t.vault.master,
                          crypto::Metadata{"x", crypto::ItemKind::File, 1, std::nullopt, 1'600'000'000, 1}, "x");
    ASSERT_EQ(::mkfifo((t.home() / "tube").c_str(), 0600), 0);
    const char* cases[] = {
        "f.txt/", "f.txt/.", "f.txt//", "f.txt/./", "x.qmre/", "x.qmre/.", "tube/",
    };
    expect_all_refused(t, cases, items::kNotFoundText);
    EXPECT_EQ(test::file_text(t.home() / "f.txt"), "f");
}

// Every failure to look at a path reads as not found, whatever the system's
// reason; an older protected file that cannot be opened is not found either.
TEST(ProtectCommand, EveryPathTheSystemCannotLookAtIsNotFound) {
    // Before the application: its workers start held too.
    const test::PermissionBitsHeld held;
    test::UnlockedApp t;
    write_test_file(t.home() / "fichier.txt", "f");
    write_test_file(t.home() / "fermé" / "f.txt", "f");
    fs::create_directories(t.home() / "fermé" / "sous");
    fs::permissions(t.home() / "fermé", fs::perms::owner_read | fs::perms::owner_write);
    write_test_file(t.home() / "verrou.qmre", "QMRE");
    fs::permissions(t.home() / "verrou.qmre", fs::perms::none);
    fs::create_symlink("boucle", t.home() / "boucle");
    struct stat st;
    const bool bits_hold = ::lstat((t.home() / "fermé" / "f.txt").c_str(), &st) != 0 && errno == EACCES;

    struct Case {
        const char* what;
        fs::path path;
        std::string text;
        bool needs_bits = false;
    };
    const Case cases[] = {
        {"a name that is not there", t.home() / "absent.txt", items::kNotFoundText},
        {"a name below a file", t.home() / "fichier.txt" / "x", items::kNotFoundText},
        {"a last name of 300 characters", t.home() / std::string(300, 'n'), items::kNotFoundText},
        {"a folder through a loop of links", t.home() / "boucle" / "x", items::kNotFoundText},
        {"up from a loop of links", t.home() / "boucle" / "..", items::kNotFoundText},
        {"a file in a folder that cannot be searched", t.home() / "fermé" / "f.txt", items::kNotFoundText, true},
        {"up from a folder that cannot be searched", t.home() / "fermé" / "sous" / "..", items::kNotFoundText, true},
        {"an older protected file that cannot be read", t.home() / "verrou.qmre", items::kQmreMissingText, true},
    };
    const auto before = snapshot_tree(t.home() / "fichier.txt");
    ordered_json paths = ordered_json::array();
    for (const auto& c : cases) paths.push_back(c.path.string());
    auto answer = ok_json(t.call(protect, {{"paths", paths}}));
    ASSERT_EQ(answer.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(answer[i]["ok"], false);
        if (bits_hold || !cases[i].needs_bits) {
            EXPECT_EQ(answer[i]["message"], cases[i].text);
        }
    }
    EXPECT_EQ(snapshot_tree(t.home() / "fichier.txt"), before);
    EXPECT_TRUE(t.blob_files().empty());
    EXPECT_TRUE(t.index().empty());
    fs::permissions(t.home() / "fermé", fs::perms::owner_all);
    EXPECT_EQ(test::file_text(t.home() / "fermé" / "f.txt"), "f");
    if (!bits_hold) GTEST_SKIP() << "this process passes permission bits (root with its rights held back by "
                                    "nothing): the cases of a folder that cannot be searched were not checked";
}

TEST(ProtectCommand, SourceChangedDuringProtectionIsKeptWithNoTemporary) {
    test::UnlockedApp t;
    auto src = t.home() / "rapport.txt";
    write_test_file(src, "v1");
    t.events->on_event = [&](std::string_view ev, const ordered_json&) {
        if (ev == "qm-progress") std::ofstream(src, std::ios::app) << " modifié";
    };
    auto answer = ok_json(t.call(protect, {{"paths", {src.string()}}}));
    EXPECT_EQ(answer[0]["ok"], false);
    EXPECT_EQ(answer[0]["message"], crypto::CryptoError::verify().text());
    EXPECT_EQ(snapshot_tree(src).at("").content, "v1 modifié");
    EXPECT_TRUE(t.blob_files().empty());
    EXPECT_TRUE(t.index().empty());
}

TEST(ProtectCommand, ProtectThenRestoreThroughTheCommands) {
    test::UnlockedApp t;
    auto folder = t.home() / "Projets";
    write_test_file(folder / "a" / "b.txt", "b");
    fs::create_directories(folder / "vide");
    auto file = t.home() / "note.txt";
    write_test_file(file, std::string(5 << 20, 'n'));
    auto tree_before = snapshot_tree(folder);

    auto answer = ok_json(t.call(protect, {{"paths", {folder.string(), file.string(), file.string()}}}));
    EXPECT_EQ(answer.dump(),
              ordered_json::array({{{"path", folder.string()}, {"ok", true}, {"message", "« Projets » est sécurisé dans le coffre."}},
                                   {{"path", file.string()}, {"ok", true}, {"message", "« note.txt » est sécurisé dans le coffre."}},
                                   {{"path", file.string()}, {"ok", false}, {"message", items::kNotFoundText}}})
                  .dump());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(file));
    auto items = t.index();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].original_path, folder.string());
    EXPECT_EQ(items[0].kind, crypto::ItemKind::Folder);
    EXPECT_EQ(items[0].file_count, 1u);
    EXPECT_EQ(items[0].id.size(), 16u);
    EXPECT_EQ(items[1].size, 5u << 20);
    EXPECT_EQ(items[1].protected_at, 1'750'000'000);
    EXPECT_EQ(t.blob_files().size(), 2u);
    auto journal = t.journal();
    ASSERT_GE(journal.size(), 2u);
    EXPECT_EQ(journal[journal.size() - 2].detail, "Sécurisé : Projets");
    EXPECT_EQ(journal.back().detail, "Sécurisé : note.txt");

    std::vector<std::string> file_events;
    for (auto& [name, p] : t.events->events())
        if (name == "qm-progress" && p["path"] == file.string()) file_events.push_back(p.dump());
    EXPECT_EQ(file_events.front(),
              R"({"path":")" + file.string() + R"(","phase":"protect","done":4194304,"total":5242880})");

    for (const auto& item : items) {
        auto restored = ok_json(t.call(restore_item, {{"id", item.id}, {"dest", nullptr}}));
        EXPECT_EQ(restored, item.original_path);
    }
    EXPECT_EQ(snapshot_tree(folder), tree_before);
    EXPECT_EQ(fs::file_size(file), 5u << 20);
    EXPECT_TRUE(t.index().empty());
    EXPECT_TRUE(t.blob_files().empty());
    EXPECT_EQ(t.journal().back().detail, "Restauré : note.txt");
    std::set<std::string> restored_names;
    for (auto& [name, p] : t.events->events())
        if (name == "qm-progress" && p["phase"] == "unlock") restored_names.insert(p["path"].get<std::string>());
    EXPECT_EQ(restored_names, (std::set<std::string>{"Projets", "note.txt"}));
}

TEST(ProtectCommand, CommandLevelFailures) {
    test::UnlockedApp t;
    EXPECT_EQ(ok_json(t.call(protect, {{"paths", ordered_json::array()}})).dump(), "[]");
    EXPECT_FALSE(t.call(protect, {{"paths", "pas un tableau"}}).ok());
    t.lock();
    write_test_file(t.home() / "f", "f");
    auto r = t.call(protect, {{"paths", {(t.home() / "f").string()}}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), app::kVaultLockedFirstText);
    EXPECT_TRUE(fs::exists(t.home() / "f"));
}

TEST(ProtectCommand, ALockEndsTheBatchBeforeItsNextPath) {
    // Locked during the first path (its progress event), or locked and opened
    // again at once: either way the batch's session is gone.
    for (bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "lock then unlock" : "lock");
        test::UnlockedApp t;
        write_test_file(t.home() / "un.txt", "1");
        write_test_file(t.home() / "deux.txt", "2");
        bool once = false;
        t.events->on_event = [&](std::string_view, const ordered_json&) {
            if (std::exchange(once, true)) return;
            t.lock();
            if (reopen) t.unlock();
        };
        auto answer =
            ok_json(t.call(protect, {{"paths", {(t.home() / "un.txt").string(), (t.home() / "deux.txt").string()}}}));
        if (!reopen) t.unlock();
        // The path under way is finished, recorded and journalled with the key
        // that recorded it; the next one is left at its source.
        EXPECT_EQ(answer[0]["ok"], true);
        EXPECT_EQ(answer[1]["ok"], false);
        EXPECT_EQ(answer[1]["message"], "Coffre verrouillé : déverrouillez Quillmere d'abord.");
        ASSERT_EQ(t.index().size(), 1u);
        EXPECT_EQ(t.index()[0].name, "un.txt");
        EXPECT_TRUE(t.journal_has("Sécurisé : un.txt"));
        EXPECT_FALSE(fs::exists(t.home() / "un.txt"));
        EXPECT_EQ(test::file_text(t.home() / "deux.txt"), "2");
    }
}

TEST(ProtectCommand, SourceThatCannotBeWipedIsStillRecordedAndSaysSo) {
    // A running program's file cannot be opened for writing: its wipe fails
    // after the blob was moved into place.
    for (bool in_folder : {false, true}) {
        SCOPED_TRACE(in_folder ? "folder" : "file");
        test::UnlockedApp t;
        auto program = in_folder ? t.home() / "Outils" / "outil" : t.home() / "outil";
        fs::create_directories(program.parent_path());
        fs::copy_file("/bin/sleep", program);
        fs::permissions(program, fs::perms::owner_all);
        pid_t pid = 0;
        std::string arg0 = program.string(), arg1 = "30";
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        const fs::path source = in_folder ? program.parent_path() : program;
        auto answer = ok_json(t.call(protect, {{"paths", {source.string()}}}));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The item is in the vault: the answer is a success that says what stayed.
        EXPECT_EQ(answer[0]["ok"], true);
        EXPECT_EQ(answer[0]["message"],
                  in_folder ? "« Outils » est sécurisé dans le coffre. Un fichier du dossier d'origine n'a pas pu être "
                              "effacé (erreur du système n° 26 (ETXTBSY)) : il est resté intact en place."
                            : "« outil » est sécurisé dans le coffre. Le fichier d'origine n'a pas pu être effacé (erreur "
                              "du système n° 26 (ETXTBSY)) : il est resté intact à son emplacement.");
        EXPECT_EQ(fs::file_size(program), fs::file_size("/bin/sleep"));
        ASSERT_EQ(t.index().size(), 1u);
        EXPECT_EQ(t.blob_files(), std::vector<std::string>{t.index()[0].blob + ".bin"});
    }
}

// What another program does to a source between two steps of its wipe
// survives, and the answer says what stayed: a file written to is kept with
// what was written, a file saved over it by an editor is left untouched.
std::function<void(std::string_view)> g_at_point;

TEST(ProtectCommand, WhatIsWrittenDuringTheWipeStaysAndIsToldTruly) {
    const std::string kLine = "ligne écrite pendant l'effacement\n";
    struct Case {
        const char* name;
        bool folder;
        void (*act)(const fs::path& file, const std::string& line);
        const char* told;
    };
    const auto append = [](const fs::path& f, const std::string& line) { std::ofstream(f, std::ios::app) << line; };
    const auto save_by_rename = [](const fs::path& f, const std::string& line) {
        write_test_file(f.string() + ".tmp", line);
        fs::rename(f.string() + ".tmp", f);
    };
    const Case cases[] = {
        {"folder, a line appended", true, append,
         " Un fichier du dossier d'origine a été modifié pendant son effacement : il a été conservé en place avec ce "
         "qui y a été écrit ; le reste de son contenu, déjà écrasé, est dans le coffre."},
        {"folder, saved by an editor", true, save_by_rename,
         " Un fichier du dossier d'origine a été remplacé par un autre pendant l'effacement : ce nouveau fichier est "
         "resté intact en place."},
        {"file, a line appended", false, append,
         " Le fichier d'origine a été modifié pendant son effacement : il a été conservé à son emplacement avec ce qui "
         "y a été écrit ; le reste de son contenu, déjà écrasé, est dans le coffre."},
        {"file, saved by an editor", false, save_by_rename,
         " Le fichier d'origine a été remplacé par un autre pendant son effacement (un enregistrement par un éditeur, "
         "par exemple) : ce nouveau fichier est resté intact à son emplacement ; le coffre garde la version d'avant."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::UnlockedApp t;
        const fs::path source = t.home() / (c.folder ? "Journaux" : "journal.log");
        const fs::path log = c.folder ? source / "journal.log" : source;
        write_test_file(log, std::string(200'000, 'j'));
        if (c.folder)
            for (int i = 0; i < 5; ++i) write_test_file(source / ("autre" + std::to_string(i)), "autre");
        bool acted = false;
        g_at_point = [&](std::string_view point) {
            if (point != "wipe.overwritten" || std::exchange(acted, true)) return;
            c.act(log, kLine);
        };
        test_point::set_hook([](std::string_view point) { g_at_point(point); });
        auto answer = ok_json(t.call(protect, {{"paths", {source.string()}}}));
        test_point::set_hook(nullptr);
        EXPECT_TRUE(acted);
        EXPECT_EQ(answer[0]["ok"], true);
        const std::string name = source.filename().string();
        EXPECT_EQ(answer[0]["message"], "« " + name + " » est sécurisé dans le coffre." + c.told +
                                            (c.folder ? " Le dossier d'origine n'a pas été entièrement supprimé : ce qui "
                                                        "y a été ajouté ou modifié pendant la protection est resté en place."
                                                      : ""));
        ASSERT_TRUE(fs::exists(log));
        EXPECT_TRUE(test::file_text(log).ends_with(kLine));
        if (c.folder) {
            EXPECT_FALSE(fs::exists(source / "autre0"));
        }
        ASSERT_EQ(t.index().size(), 1u);
    }
}

// Another program cuts and rewrites a file (a shell's >) while a pass
// overwrites it: the file stays with what it wrote and the answer says so,
// for a file alone and for a file in a folder.
TEST(ProtectCommand, WhatIsWrittenDuringAPassStaysAndIsTold) {
    const std::string kText = "réécrit pendant l'effacement\n";
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        test::UnlockedApp t;
        const fs::path source = t.home() / (folder ? "Grand" : "grand.bin");
        const fs::path big = folder ? source / "grand.bin" : source;
        write_test_file(big, std::string(3 << 20, 'g'));
        // Empty: the points inside a pass are the big file's alone.
        if (folder) write_test_file(source / "vide", "");
        int pieces = 0;
        g_at_point = [&](std::string_view point) {
            if (point == "wipe.piece" && ++pieces == 2) std::ofstream(big, std::ios::trunc) << kText;
        };
        test_point::set_hook([](std::string_view point) { g_at_point(point); });
        auto answer = ok_json(t.call(protect, {{"paths", {source.string()}}}));
        test_point::set_hook(nullptr);
        EXPECT_GE(pieces, 2);
        EXPECT_EQ(answer[0]["ok"], true);
        const std::string name = source.filename().string();
        EXPECT_EQ(answer[0]["message"],
                  "« " + name + " » est sécurisé dans le coffre." +
                      (folder ? " Un fichier du dossier d'origine a été modifié pendant son effacement : il a été "
                                "conservé en place avec ce qui y a été écrit ; le reste de son contenu, déjà écrasé, "
                                "est dans le coffre. Le dossier d'origine n'a pas été entièrement supprimé : ce qui y "
                                "a été ajouté ou modifié pendant la protection est resté en place."
                              : " Le fichier d'origine a été modifié pendant son effacement : il a été conservé à son "
                                "emplacement avec ce qui y a été écrit ; le reste de son contenu, déjà écrasé, est "
                                "dans le coffre."));
        EXPECT_EQ(test::file_text(big), kText);
        ASSERT_EQ(t.index().size(), 1u);
    }
}

// A file with a second name inside a folder protected in the same call:
// removing one name moves the other's change time, which is the program's
// own doing, not a change by the user. Neither is said to be modified and
// both go, in either order.
TEST(ProtectCommand, TheOtherNameOfAFileProtectedTooIsNotToldModified) {
    for (const bool folder_first : {true, false}) {
        SCOPED_TRACE(folder_first ? "folder first" : "file first");
        test::UnlockedApp t;
        const fs::path folder = t.home() / "D";
        const fs::path other = t.home() / "O.txt";
        write_test_file(folder / "in.txt", "partagé");
        fs::create_hard_link(folder / "in.txt", other);
        const std::vector<std::string> paths =
            folder_first ? std::vector{folder.string(), other.string()} : std::vector{other.string(), folder.string()};
        auto answer = ok_json(t.call(protect, {{"paths", paths}}));
        ASSERT_EQ(answer.size(), 2u);
        for (const auto& r : answer) {
            EXPECT_EQ(r["ok"], true) << r.dump();
            EXPECT_EQ(r["message"].get<std::string>().find("modifié"), std::string::npos) << r.dump();
        }
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_FALSE(fs::exists(other));
        EXPECT_EQ(t.index().size(), 2u);
    }
}

// One bit of "vault.qmv" changed in place, as another program would.
void flip_vault_byte(test::UnlockedApp& t, std::size_t offset) {
    ASSERT_TRUE(test::flip_bit(store::vault_file_path(t.state->store.dir), offset));
}

// A byte of "vault.qmv" changed in place by another program, in the open
// half's header, envelopes or configuration (any of which can leave a vault
// that never opens again) or in the other half: the program puts its own
// file back before it records or wipes anything, says so once in the
// journal, and protects as if nothing had happened. What the program itself
// writes there is no other program's.
TEST(ProtectCommand, AVaultFileChangedByAnotherProgramIsPutBackBeforeTheProtection) {
    struct Case {
        const char* name;
        void (*change)(test::UnlockedApp& t);
        bool by_another;
    };
    const Case cases[] = {
        {"a byte of the configuration", [](test::UnlockedApp& t) { flip_vault_byte(t, store::kConfigRegion.offset + 100); },
         true},
        {"a byte of the recovery envelope", [](test::UnlockedApp& t) { flip_vault_byte(t, store::kRecEnvOffset + 3); },
         true},
        {"a byte of the recovery salt", [](test::UnlockedApp& t) { flip_vault_byte(t, store::kRecSaltOffset + 5); },
         true},
        {"a byte of the password salt", [](test::UnlockedApp& t) { flip_vault_byte(t, store::kPwdSaltOffset); }, true},
        {"the other half", [](test::UnlockedApp& t) { flip_vault_byte(t, store::kHalfSize + store::kConfigRegion.offset); },
         true},
        {"the configuration saved by the program",
         [](test::UnlockedApp& t) {
             ASSERT_TRUE(vault::write_half_header(t.state->store, 0, t.vault.config, t.vault.master));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::UnlockedApp t;
        write_test_file(t.home() / "avant.txt", "avant");
        EXPECT_EQ(ok_json(t.call(protect, {{"paths", {(t.home() / "avant.txt").string()}}}))[0]["ok"], true);
        EXPECT_FALSE(fs::exists(t.home() / "avant.txt"));
        const auto kept = store::read_vault_file(t.state->store.dir);
        ASSERT_TRUE(kept.ok());
        c.change(t);
        const fs::path file = t.home() / "rapport.txt", folder = t.home() / "Docs";
        write_test_file(file, "rapport");
        write_test_file(folder / "a.txt", "a");
        auto answer = ok_json(t.call(protect, {{"paths", {file.string(), folder.string()}}}));
        for (const auto& r : answer) EXPECT_EQ(r["ok"], true) << r.dump();
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(fs::exists(folder / "a.txt"));
        EXPECT_EQ(t.index().size(), 3u);
        EXPECT_EQ(t.blob_files().size(), 3u);
        EXPECT_TRUE(t.journal_has("Sécurisé : rapport.txt"));
        const auto details = t.journal_details();
        EXPECT_EQ(std::count(details.begin(), details.end(), std::string(store::kPutBackDetail)),
                  c.by_another ? 1 : 0);
        // The other half is the program's again, byte for byte.
        const auto now = store::read_vault_file(t.state->store.dir);
        ASSERT_TRUE(now.ok());
        EXPECT_TRUE(std::equal(kept->begin() + store::kHalfSize, kept->end(), now->begin() + store::kHalfSize));
    }
}

// A configuration damaged behind the open session: the protection puts the
// vault file back, and after a lock the vault opens with the password and
// with the recovery key, and holds every item.
TEST(ProtectCommand, AVaultDamagedBehindTheSessionStillOpensAfterTheLock) {
    test::UnlockedApp t;
    write_test_file(t.home() / "avant.txt", "avant");
    EXPECT_EQ(ok_json(t.call(protect, {{"paths", {(t.home() / "avant.txt").string()}}}))[0]["ok"], true);
    flip_vault_byte(t, store::kConfigRegion.offset + 1000);
    write_test_file(t.home() / "b.bin", "b");
    auto answer = ok_json(t.call(protect, {{"paths", {(t.home() / "b.bin").string()}}}));
    EXPECT_EQ(answer[0]["ok"], true) << answer.dump();
    auth::lock_session(t.app, "test");
    struct Opening {
        const char* with;
        std::function<auth::OpenOutcome()> open;
    };
    const Opening openings[] = {
        {"the password",
         [&] { return auth::open_store_with_password(t.runtime, t.state->store, SecretString("Orange-Vélo-42!")); }},
        {"the recovery key",
         [&] { return auth::open_store_with_recovery(t.runtime, t.state->store, SecretString(t.vault.recovery_text)); }},
    };
    for (const auto& o : openings) {
        SCOPED_TRACE(o.with);
        auto opened = o.open();
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_TRUE(opened.value().has_value());
        EXPECT_EQ(opened.value()->half, 0);
    }
    const auto items = t.index();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "avant.txt");
    EXPECT_EQ(items[1].name, "b.bin");
}

// Another program's vault file that cannot be replaced (a full disk), put
// there before the request or right after its record: nothing relies on
// it, no source is wiped, and the answer says why, and that the items are
// recorded all the same in the program's own copy when they are.
TEST(ProtectCommand, AVaultFileThatCannotBePutBackKeepsEverySource) {
    struct Case {
        const char* when;
        const char* point;  // none: before the request
        const char* ending;
    };
    const Case cases[] = {
        {"before the request", nullptr, ") : rien n'a été chiffré ni effacé."},
        {"right after the record", "protect.index-saved",
         ") : cet élément est enregistré dans le coffre tel que Quillmere le garde, et l'original est conservé, rien "
         "n'a été effacé."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        test::UnlockedApp t;
        test::SmallFs small(t.dir / "small", 3 * store::kVaultFileSize);
        if (!small.mounted()) GTEST_SKIP() << test::kNeedsMountText;
        const fs::path data = t.state->store.dir;
        t.lock();
        test::move_behind_link(data, t.dir / "small" / "data");
        t.unlock();
        // Changed in place, so that no space comes free for the put-back.
        const auto spoil = [&] {
            flip_vault_byte(t, store::kConfigRegion.offset + 100);
            test::fill_up(data);
        };
        if (!c.point) spoil();
        g_at_point = [&](std::string_view point) {
            if (c.point && point == c.point) spoil();
        };
        test_point::set_hook([](std::string_view point) { g_at_point(point); });
        const fs::path a = t.home() / "a.txt", b = t.home() / "b.txt";
        write_test_file(a, "a");
        write_test_file(b, "b");
        auto answer = ok_json(t.call(protect, {{"paths", {a.string(), b.string()}}}));
        test_point::set_hook(nullptr);
        for (const auto& r : answer) {
            EXPECT_EQ(r["ok"], false);
            const std::string message = r["message"];
            EXPECT_TRUE(message.starts_with(std::string(store::kPutBackFailedText) + " (")) << message;
            EXPECT_TRUE(message.ends_with(c.ending)) << message;
        }
        EXPECT_EQ(test::file_text(a), "a");
        EXPECT_EQ(test::file_text(b), "b");
        EXPECT_EQ(t.blob_files().size(), c.point ? 2u : 0u);
    }
}

// The vault file emptied or cut short once the items are recorded: the
// program puts its own back before the source goes, and the vault opens
// after the lock with the item in it.
TEST(ProtectCommand, AVaultFileCutShortAfterTheRecordIsPutBack) {
    const std::pair<const char*, std::uintmax_t> cases[] = {{"emptied", 0}, {"cut short", store::kHalfSize}};
    for (const auto& [what, size] : cases) {
        SCOPED_TRACE(what);
        test::UnlockedApp t;
        const fs::path file = t.home() / "rapport.txt";
        write_test_file(file, "rapport");
        g_at_point = [&, size = size](std::string_view point) {
            if (point == "protect.index-saved") fs::resize_file(store::vault_file_path(t.state->store.dir), size);
        };
        test_point::set_hook([](std::string_view point) { g_at_point(point); });
        auto answer = ok_json(t.call(protect, {{"paths", {file.string()}}}));
        test_point::set_hook(nullptr);
        EXPECT_EQ(answer[0]["ok"], true) << answer.dump();
        EXPECT_FALSE(fs::exists(file));
        auth::lock_session(t.app, "test");
        auto opened = auth::open_store_with_password(t.runtime, t.state->store, SecretString("Orange-Vélo-42!"));
        ASSERT_TRUE(opened && opened.value().has_value());
        const auto items = t.index();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].name, "rapport.txt");
    }
}

// What the protect road leaves on disk, case by case: the answer, the source,
// the blobs and the index. A source is wiped only once its blob is recorded.
class ProtectRoad : public ::testing::Test {
protected:
    enum class Source { Intact, Gone, Changed };
    struct Case {
        const char* name;
        // Sets the case up and answers the path to protect; empty when a
        // small file system could not be mounted.
        std::function<std::string(test::UnlockedApp&, std::vector<std::unique_ptr<test::SmallFs>>&)> prepare;
        bool ok;
        std::function<std::string(test::UnlockedApp&)> message;
        Source source;
        int items;  // entries of the index, each with its blob; -1: the index does not open, no blob
        std::function<void(test::UnlockedApp&)> more = nullptr;
    };

    static std::string space_text() { return "espace disque insuffisant"; }

    static void run(const Case& c) {
        SCOPED_TRACE(c.name);
        test::UnlockedApp t;
        std::vector<std::unique_ptr<test::SmallFs>> mounts;  // unmounted before the app's folder goes
        const std::string path = c.prepare(t, mounts);
        if (path.empty()) {
            std::printf("[  SKIPPED ] %s: %s\n", c.name, test::kNeedsMountText);
            return;
        }
        std::map<std::string, test::NodeInfo> before;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
            before = snapshot_tree(path);

        auto answer = ok_json(t.call(protect, {{"paths", {path}}}));
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0]["ok"], c.ok);
        EXPECT_EQ(answer[0]["message"], c.message(t));

        const bool exists = ::lstat(path.c_str(), &st) == 0;
        EXPECT_EQ(exists, c.source != Source::Gone);
        if (c.source == Source::Intact && exists && !before.empty()) {
            EXPECT_EQ(snapshot_tree(path), before);
        }
        if (c.source == Source::Changed && exists) {
            EXPECT_NE(snapshot_tree(path), before);
        }

        if (c.items < 0) {
            EXPECT_TRUE(t.blob_files().empty());
        } else {
            auto items = t.index();
            EXPECT_EQ(items.size(), static_cast<std::size_t>(c.items));
            std::vector<std::string> blobs;
            for (auto& i : items) blobs.push_back(i.blob + ".bin");
            EXPECT_EQ(t.blob_files(), blobs);  // nothing else: no temporary, no unrecorded blob
        }
        if (c.more) c.more(t);
    }

    static std::string content_of(const fs::path& p) { return snapshot_tree(p).at("").content; }
};

TEST_F(ProtectRoad, WhatStaysWhereAfterEachCase) {
    using Mounts = std::vector<std::unique_ptr<test::SmallFs>>;
    auto mount = [](Mounts& m, const fs::path& at, std::size_t bytes) {
        m.push_back(std::make_unique<test::SmallFs>(at, bytes));
        return m.back()->mounted();
    };
    auto fixed = [](std::string text) { return [text](test::UnlockedApp&) { return text; }; };
    const Case cases[] = {
        {"hard link to a file elsewhere",
         [](test::UnlockedApp& t, Mounts&) {
             write_test_file(t.home() / "lettre.txt", "contenu partagé");
             fs::create_directories(t.home() / "ailleurs");
             fs::create_hard_link(t.home() / "lettre.txt", t.home() / "ailleurs" / "copie.txt");
             return (t.home() / "lettre.txt").string();
         },
         true,
         fixed("« lettre.txt » est sécurisé dans le coffre. Ce fichier avait d'autres noms (liens physiques) : seul ce "
               "nom a été supprimé, son contenu reste lisible sous les autres."),
         Source::Gone, 1,
         [](test::UnlockedApp& t) { EXPECT_EQ(content_of(t.home() / "ailleurs" / "copie.txt"), "contenu partagé"); }},
        {"hard link from inside a folder",
         [](test::UnlockedApp& t, Mounts&) {
             write_test_file(t.home() / "Docs" / "a.txt", "partagé");
             write_test_file(t.home() / "Docs" / "b.txt", "seul");
             fs::create_directories(t.home() / "ailleurs");
             fs::create_hard_link(t.home() / "Docs" / "a.txt", t.home() / "ailleurs" / "a.txt");
             return (t.home() / "Docs").string();
         },
         true,
         fixed("« Docs » est sécurisé dans le coffre. Un fichier avait d'autres noms (liens physiques) : seul son nom "
               "dans le dossier a été supprimé, son contenu reste lisible sous les autres."),
         Source::Gone, 1, [](test::UnlockedApp& t) { EXPECT_EQ(content_of(t.home() / "ailleurs" / "a.txt"), "partagé"); }},
        {"index that does not open",
         [](test::UnlockedApp& t, Mounts&) {
             // Damaged while locked, so that the vault opens from it.
             t.lock();
             {
                 std::fstream f(store::vault_file_path(t.state->store.dir),
                                std::ios::in | std::ios::out | std::ios::binary);
                 const auto at = static_cast<std::streamoff>(store::kIndexRegion.offset + 100);
                 f.seekg(at);
                 const char was = static_cast<char>(f.get());
                 f.seekp(at);
                 f.put(static_cast<char>(~was));  // a changed byte, whatever it was
             }
             t.unlock();
             write_test_file(t.home() / "f.txt", "contenu");
             return (t.home() / "f.txt").string();
         },
         false,
         fixed("Index illisible (" + crypto::CryptoError::auth().text() + ") : rien n'a été chiffré ni effacé."),
         Source::Intact, -1},
        {"data folder full",
         [&](test::UnlockedApp& t, Mounts& m) -> std::string {
             const fs::path data = t.state->data_dir, aside = t.dir / "aside";
             fs::copy(data, aside, fs::copy_options::recursive);
             // Room for the vault file, not for the copy that replaces it;
             // moved while locked, so that the vault opens from the copy.
             t.lock();
             if (!mount(m, data, 6 << 20)) return "";
             fs::copy(aside, data, fs::copy_options::recursive);
             t.unlock();
             write_test_file(t.home() / "f.txt", "contenu");
             return (t.home() / "f.txt").string();
         },
         false,
         fixed("Index non enregistré (Erreur d'entrée/sortie : " + space_text() +
               ") : l'original est conservé, rien n'a été effacé."),
         Source::Intact, 0},
        {"blob folder full",
         [&](test::UnlockedApp& t, Mounts& m) -> std::string {
             if (!mount(m, t.state->store.blobs_dir, 1 << 20)) return "";
             std::string data(3 << 20, '\0');
             platform::random_bytes(data.data(), data.size());
             write_test_file(t.home() / "gros.bin", data);
             return (t.home() / "gros.bin").string();
         },
         false, fixed("Erreur d'entrée/sortie : " + space_text()), Source::Intact, 0},
        {"disk full during the wipe",
         [&](test::UnlockedApp& t, Mounts& m) -> std::string {
             // A sparse file: its holes need room when they are overwritten.
             if (!mount(m, t.home() / "petit", 1 << 20)) return "";
             const fs::path f = t.home() / "petit" / "creux.bin";
             write_test_file(f, "début");
             fs::resize_file(f, 4 << 20);
             return f.string();
         },
         true,
         fixed("« creux.bin » est sécurisé dans le coffre. L'effacement du fichier d'origine s'est interrompu (" +
               space_text() + ") : il est resté à son emplacement, en partie écrasé."),
         Source::Changed, 1,
         [](test::UnlockedApp& t) {
             auto r = t.call(restore_item, {{"id", t.index()[0].id}, {"dest", t.home().string()}});
             ASSERT_TRUE(r.ok()) << r.error();
             std::string expected = "début";
             expected.resize(4 << 20);
             EXPECT_EQ(content_of(t.home() / "creux.bin"), expected);
         }},
        {"FIFO",
         [](test::UnlockedApp& t, Mounts&) {
             EXPECT_EQ(::mkfifo((t.home() / "tube").c_str(), 0600), 0);
             return (t.home() / "tube").string();
         },
         false, fixed(items::kSpecialFileText), Source::Intact, 0},
        {"FIFO named like an older protected file",
         [](test::UnlockedApp& t, Mounts&) {
             EXPECT_EQ(::mkfifo((t.home() / "tube.qmre").c_str(), 0600), 0);
             return (t.home() / "tube.qmre").string();
         },
         false, fixed(items::kSpecialFileText), Source::Intact, 0},
        {"socket",
         [](test::UnlockedApp& t, Mounts&) {
             const fs::path p = t.home() / "prise";
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             ::close(fd);
             return p.string();
         },
         false, fixed(items::kSpecialFileText), Source::Intact, 0},
        {"device", [](test::UnlockedApp&, Mounts&) { return std::string("/dev/null"); }, false,
         fixed(items::kSpecialFileText), Source::Intact, 0},
    };
    for (const auto& c : cases) run(c);
}

TEST(RestoreCommand, RefusalsAndMissingFolders) {
    test::UnlockedApp t;
    auto src = t.home() / "Dossier" / "photo.jpg";
    write_test_file(src, "jpeg");
    ASSERT_EQ(ok_json(t.call(protect, {{"paths", {src.string()}}}))[0]["ok"], true);
    const std::string id = t.index()[0].id;
    write_test_file(t.home() / "fichier", "x");

    // A pending entry of an older protected file, never imported.
    auto items = t.index();
    items.push_back(store::IndexItem{"00000000000000aa", "", "/nulle/part.qmre", "/nulle/part", "part",
                                     crypto::ItemKind::File, 1, 1, 1, std::nullopt});
    t.set_index(items);
    fs::remove_all(t.home() / "Dossier");

    const std::pair<ordered_json, std::string> cases[] = {
        {{{"id", "inconnu"}}, items::kItemNotInVaultText},
        {{{"id", id.substr(0, 15) + "X"}}, items::kItemNotInVaultText},
        {{{"id", "00000000000000aa"}}, items::kNotImportedText},
        {{{"id", id}}, "DOSSIER_ABSENT:" + (t.home() / "Dossier").string()},
        {{{"id", id}, {"dest", (t.home() / "fichier").string()}}, "DOSSIER_ABSENT:" + (t.home() / "fichier").string()},
        {{{"id", id}, {"dest", ""}}, "DOSSIER_ABSENT:"},
    };
    for (const auto& [args, text] : cases) {
        SCOPED_TRACE(args.dump());
        auto r = t.call(restore_item, args);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), text);
    }
    EXPECT_EQ(t.index().size(), 2u);

    // A link to a folder is a valid destination.
    fs::create_directories(t.home() / "ailleurs");
    fs::create_directory_symlink(t.home() / "ailleurs", t.home() / "vers-ailleurs");
    auto r = t.call(restore_item, {{"id", id}, {"dest", (t.home() / "vers-ailleurs").string()}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), (t.home() / "vers-ailleurs" / "photo.jpg").string());
    EXPECT_TRUE(fs::exists(t.home() / "ailleurs" / "photo.jpg"));

    t.lock();
    auto locked = t.call(restore_item, {{"id", id}});
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error(), app::kVaultLockedFirstText);
}

}  // namespace
}  // namespace qm::commands
