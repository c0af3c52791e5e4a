/*
 * Tests for the three picker commands, each driven through a scripted or throwing dialog seam with
 * a fresh runtime per case. Each case checks the JSON answer and, through the recorded calls, that
 * exactly one dialog opened with the expected kind, title, multiple flag and filters. The
 * locked-program picker also builds files in a temporary folder (a symlink, a FIFO, scripts) to
 * cover what it accepts, refuses or answers with a digest. A dialog that throws must make every
 * picker answer the runtime's generic failure text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "commands/cmd_pick.hpp"
#include "support/scripted_dialogs.hpp"
#include "support/temp_dir.hpp"

namespace qm::commands {
namespace {

using nlohmann::ordered_json;

TEST(PickQmre, AnswersLocalPathsInDialogOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> chosen;
        ordered_json expected;
    };
    // The third case keeps only the absolute path: the sftp address, the empty string and the
    // relative name are all dropped, and the dialog's order is kept for what remains.
    const Case cases[] = {
        {"cancelled gives an empty array, not null", {}, ordered_json::array()},
        {"three files keep the dialog's order",
         {"/home/a/z.qmre", "/home/a/b.qmre", "/mnt/c d/a.qmre"},
         {"/home/a/z.qmre", "/home/a/b.qmre", "/mnt/c d/a.qmre"}},
        {"entries naming no local file are skipped",
         {"sftp://host/x.qmre", "/home/a/x.qmre", "", "relative.qmre"},
         {"/home/a/x.qmre"}},
        {"bytes that are not UTF-8 become U+FFFD", {"/home/a/\xff.qmre"}, {"/home/a/\xEF\xBF\xBD.qmre"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::Runtime rt(1);
        test::ScriptedDialogs dialogs;
        dialogs.answer_files(c.chosen);
        auto r = pick_qmre_with(rt, dialogs);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, c.expected);
        // Comparing the dumps as well pins the serialized text, so a cancel must print as [] and
        // not null, and the replacement character must be stored as its UTF-8 bytes.
        EXPECT_EQ(r->dump(), c.expected.dump());
        // Every case, a cancel included, must open exactly one dialog.
        auto calls = dialogs.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, "files");
        EXPECT_EQ(calls[0].title, "Importer des fichiers .qmre");
        EXPECT_TRUE(calls[0].multiple);
        ASSERT_EQ(calls[0].filters.size(), 1u);
        EXPECT_EQ(calls[0].filters[0].name, "Fichier Quillmere (ancien format)");
        EXPECT_EQ(calls[0].filters[0].extensions, std::vector<std::string>{"qmre"});
    }
}

// Unlike the file picker, a cancel or a non-local address answers null rather than an empty value.
TEST(PickFolder, AnswersThePathOrNull) {
    struct Case {
        const char* name;
        std::optional<std::string> chosen;
        ordered_json expected;
    };
    const Case cases[] = {
        {"cancelled gives null", std::nullopt, nullptr},
        {"a folder gives its path", "/home/a/Restaurés", "/home/a/Restaurés"},
        {"an address naming no local folder gives null", "smb://nas/partage", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::Runtime rt(1);
        test::ScriptedDialogs dialogs;
        dialogs.answer_folder(c.chosen);
        auto r = pick_folder_with(rt, dialogs);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, c.expected);
        auto calls = dialogs.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, "folder");
        EXPECT_EQ(calls[0].title, "Restaurer dans\u2026");
    }
}

// A dialog facility that dies answers with the runtime's failure text.
class BrokenDialogs final : public app::DialogSeam {
public:
    // The thrown text is not what the caller sees: the pickers answer app::kInternalFailureText in
    // its place.
    std::optional<std::string> pick_folder(const std::string&) override { throw std::runtime_error("boîte perdue"); }
    std::vector<std::string> pick_files(const std::string&, const std::vector<app::FileFilter>&, bool) override {
        throw std::runtime_error("boîte perdue");
    }
    std::optional<std::string> save_file(const std::string&, const std::string&,
                                         const std::vector<app::FileFilter>&) override {
        return std::nullopt;
    }
};

TEST(Pickers, WorkerFailureAnswersTheRuntimeText) {
    app::Runtime rt(1);
    BrokenDialogs dialogs;
    auto files = pick_qmre_with(rt, dialogs);
    ASSERT_FALSE(files.ok());
    EXPECT_EQ(files.error(), app::kInternalFailureText);
    auto folder = pick_folder_with(rt, dialogs);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), app::kInternalFailureText);
    auto program = pick_locked_app_with(rt, dialogs, std::nullopt);
    ASSERT_FALSE(program.ok());
    EXPECT_EQ(program.error(), app::kInternalFailureText);
}

// The two queued answers are used in call order, so the second call sees a cancel and answers
// null; the title argument replaces the default restore title.
TEST(PickWatchFolder, AsksForTheFolderToWatch) {
    app::Runtime rt(1);
    test::ScriptedDialogs dialogs;
    dialogs.answer_folder("/home/a/Téléchargements");
    dialogs.answer_folder(std::nullopt);
    // Dereferences without checking ok(), so an error result here would fail the test outright.
    EXPECT_EQ(*pick_folder_with(rt, dialogs, kPickWatchFolderTitle), "/home/a/Téléchargements");
    EXPECT_EQ(*pick_folder_with(rt, dialogs, kPickWatchFolderTitle), nullptr);
    for (const auto& call : dialogs.calls()) EXPECT_EQ(call.title, "Dossier à surveiller");
}

// The digests are the standard SHA-256 values of "abc" and of empty input, so the hash covers the
// whole file.
TEST(PickLockedApp, AnswersTheProgramWithItsDigest) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    // Binary mode keeps the bytes exact, so the digest matches them; the helper returns the full
    // path string.
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    const std::string own = write("quillmere", "our own program");
    // Same bytes as the program's own file, yet accepted below: the self check follows the file
    // reached through the path, even through a link, not its content or digest.
    const std::string copy = write("copie", "our own program");
    const std::string link = (dir / "lien").string();
    fs::create_symlink(own, link);
    const std::string abc = write("jeu.x86_64", "abc");
    const std::string empty = write("vide", "");
    fs::create_directory(dir / "dossier");
    const std::string fifo = (dir / "tube").string();
    // A FIFO is refused up front, since reading it to the end for a digest would block.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string script = write("outil", "#!/bin/sh\necho\n");
    // A plain shebang script is accepted, but one started through env with -S, or naming an
    // interpreter that does not exist, is refused.
    const std::string script_env_s = write("outil-s", "#!/usr/bin/env -S sh -e\necho\n");
    const std::string script_missing = write("outil-perdu", "#!/opt/disparu/interpreteur\necho\n");

    struct Case {
        const char* name;
        std::vector<std::string> chosen;
        std::optional<ordered_json> answer;  // none: refused with `error`
        std::string error;
    };
    const Case cases[] = {
        {"cancelled", {}, ordered_json(nullptr), ""},
        {"a program: path, digest of the whole file, name with its extension",
         {abc},
         ordered_json{{"path", abc},
                      {"hash", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                      {"name", "jeu.x86_64"}},
         ""},
        {"an empty file has the digest of nothing",
         {empty},
         ordered_json{{"path", empty},
                      {"hash", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                      {"name", "vide"}},
         ""},
        {"our own executable", {own}, std::nullopt, "Quillmere ne peut pas se verrouiller lui-même."},
        {"a link to it", {link}, std::nullopt, "Quillmere ne peut pas se verrouiller lui-même."},
        {"a copy elsewhere is another program", {copy}, std::nullopt, ""},
        {"a file gone meanwhile", {(dir / "parti").string()}, std::nullopt, "Choisissez un fichier de programme."},
        {"a folder", {(dir / "dossier").string()}, std::nullopt, "Choisissez un fichier de programme."},
        {"a pipe would never be read to its end", {fifo}, std::nullopt, "Choisissez un fichier de programme."},
        {"an address naming no local file", {"sftp://hôte/bin/x"}, ordered_json(nullptr), ""},
        {"a script is recognised by its interpreter", {script}, std::nullopt, ""},
        {"a script started through env's options could never be recognised",
         {script_env_s},
         std::nullopt,
         "Ce script ne peut pas être verrouillé : son interpréteur n'est pas reconnu."},
        {"a script whose interpreter is missing",
         {script_missing},
         std::nullopt,
         "Ce script ne peut pas être verrouillé : son interpréteur n'est pas reconnu."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::Runtime rt(1);
        test::ScriptedDialogs dialogs;
        dialogs.answer_files(c.chosen);
        // The temporary "quillmere" file is passed as the program's own path, which is what the
        // self-lock cases are compared against.
        auto r = pick_locked_app_with(rt, dialogs, fs::path(own));
        if (c.answer) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r->dump(), c.answer->dump());
        } else if (!c.error.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ((*r)["hash"].get<std::string>().size(), 64u);
        }
        auto calls = dialogs.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, "files");
        EXPECT_EQ(calls[0].title, "Application à verrouiller");
        // The locked-program dialog allows a single selection.
        EXPECT_FALSE(calls[0].multiple);
    }
}

// A read failure answers the system's own error text, unlike a thrown dialog, which answers the
// generic failure text.
TEST(PickLockedApp, AFileThatFailsToReadAnswersTheReadError) {
    // A regular file whose first page is unmapped memory: reading it fails.
    app::Runtime rt(1);
    test::ScriptedDialogs dialogs;
    dialogs.answer_files({"/proc/self/mem"});
    auto r = pick_locked_app_with(rt, dialogs, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "erreur de lecture ou d'écriture sur le support");
}

}  // namespace
}  // namespace qm::commands
