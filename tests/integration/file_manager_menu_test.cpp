// The file managers' entries as files: the record in the data folder (the
// one older versions wrote included), the entries made from it, labels that
// follow, and the selected paths reaching the program as separate arguments.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "file_manager_entry/file_manager_entry.hpp"
#include "platform/linux/kde_nautilus_entries.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"
#include "support/watchdog.hpp"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;
using test::file_text;

// Each test gets a fresh temporary directory. The record sits under data/registry.json and the
// entries' files under share.
class FileManagerEntries : public ::testing::Test {
protected:
    test::TempDir dir;
    const fs::path data_home = dir / "share";
    KdeNautilusEntries entries{dir / "data" / "registry.json", data_home};

    // Index 1 is the folders entry and any other index the files entry, which matches the MimeType
    // checks below.
    fs::path kde(std::size_t i) const { return entries.kde_entry(i == 1); }
    fs::path scripts() const { return entries.nautilus_scripts(); }
    std::vector<std::string> script_names() const {
        std::vector<std::string> names;
        std::error_code ec;
        // Errors are ignored, so a missing scripts folder gives an empty list. The names are
        // sorted so that comparisons do not depend on directory order.
        for (auto& e : fs::directory_iterator(scripts(), ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static bool executable(const fs::path& p) {
        return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
    }
    void write_record(const std::string& text) const {
        fs::create_directories(entries.record().parent_path());
        // Writes raw bytes over the record without going through the entries object, so any
        // content can be planted.
        std::ofstream(entries.record(), std::ios::binary) << text;
    }
};

TEST_F(FileManagerEntries, TheRecordOutlivesItsReader) {
    ASSERT_TRUE(file_manager_entry::shell_register(entries, std::string("/opt/Quillmere/quillmere")));
    // A second reader of the same record, made with an empty data home, must see what the first
    // one registered for both files and folders.
    KdeNautilusEntries again(entries.record(), {});
    const MenuEntry own{"Sécuriser avec Quillmere", "/opt/Quillmere/quillmere"};
    EXPECT_EQ(again.read().value(), (MenuEntries{own, own}));
    // The record is expected to be readable and writable by its owner only.
    EXPECT_EQ(fs::status(entries.record()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(file_manager_entry::shell_unregister(again));
    // Unregistering through the second reader empties the record as the first one reads it.
    EXPECT_EQ(entries.read().value(), MenuEntries{});
}

// "registry.json" as the previous version wrote it: a tree of registry keys.
constexpr const char* kOlderRecord = R"({
  "Software": {},
  "Software\\Classes": {},
  "Software\\Classes\\*": {},
  "Software\\Classes\\*\\shell": {},
  "Software\\Classes\\*\\shell\\Quillmere": {
    "": "Ouvrir avec Calculatrice",
    "Icon": "\"/opt/Quillmere/quillmere\",0"
  },
  "Software\\Classes\\*\\shell\\Quillmere\\command": {
    "": "\"/opt/Quillmere/quillmere\" \"%1\""
  },
  "Software\\Classes\\Directory": {},
  "Software\\Classes\\Directory\\shell": {},
  "Software\\Classes\\Directory\\shell\\Quillmere": {
    "": "Ouvrir avec Calculatrice",
    "Icon": "\"/opt/Quillmere/quillmere\",0"
  },
  "Software\\Classes\\Directory\\shell\\Quillmere\\command": {
    "": "\"/opt/Quillmere/quillmere\" \"%1\""
  }
}
)";

TEST_F(FileManagerEntries, RecordsAreReadAsEveryVersionWroteThem) {
    // The previous version's tree carries the disguise label, so both entries read back with that
    // label and the program taken from the quoted command.
    const MenuEntry calculator{"Ouvrir avec Calculatrice", "/opt/Quillmere/quillmere"};
    const MenuEntry q{"Sécuriser avec Quillmere", "/opt/q"};
    const struct {
        const char* what;
        std::string text;
        std::optional<MenuEntries> read;  // none: not a record
    } cases[] = {
        {"the previous version's tree", kOlderRecord, MenuEntries{calculator, calculator}},
        {"this version's", menu_record_text({q, calculator}), MenuEntries{q, calculator}},
        {"empty", "{}", MenuEntries{}},
        {"key paths in any case, doubled separators",
         R"({"SOFTWARE\\classes\\\\*\\Shell\\QUILLMERE": {"": "A"},
             "software\\Classes\\*\\shell\\quillmere\\COMMAND\\": {"": "\"/opt/q\" \"%1\""}})",
         MenuEntries{MenuEntry{"A", "/opt/q"}, std::nullopt}},
        {"a verb without a label of its own",
         R"({"Software\\Classes\\Directory\\shell\\Quillmere\\command": {"": "\"/opt/q\" \"%1\""}})",
         MenuEntries{std::nullopt, MenuEntry{"Quillmere", "/opt/q"}}},
        {"a command of another form is no entry",
         R"({"Software\\Classes\\*\\shell\\Quillmere": {"": "A"},
             "Software\\Classes\\*\\shell\\Quillmere\\command": {"": "notepad.exe \"%1\""}})",
         MenuEntries{}},
        {"keys of an older association, an \"AppliesTo\" and others are passed over",
         R"({"Software\\Classes\\.qmre": {"": "Quillmere.File"},
             "Software\\Classes\\Quillmere.File\\shell\\open\\command": {"": "\"/opt/q\" \"%1\""},
             "Software\\Classes\\*\\shell\\Quillmere": {"": "A", "AppliesTo": "System.FileName:*.txt"},
             "Software\\Classes\\*\\shell\\Quillmere\\command": {"": "\"/opt/q\" \"%1\""}})",
         MenuEntries{MenuEntry{"A", "/opt/q"}, std::nullopt}},
        {"not JSON", R"({"Software": [1, 2)", std::nullopt},
        {"an array", "[]", std::nullopt},
        {"a key that is no object", R"({"Software": "x"})", std::nullopt},
        {"a value that is no text", R"({"Software\\Classes\\*\\shell\\Quillmere": {"": 1}})", std::nullopt},
    };
    // A record holding no entries reads as an empty MenuEntries, which differs from nullopt:
    // nullopt marks text that is no record at all, as in the last four cases.
    for (const auto& c : cases) EXPECT_EQ(parse_menu_record(c.text), c.read) << c.what;
}

// An existing user's record keeps its entries; the first real change writes
// this version's layout, which holds nothing but them.
TEST_F(FileManagerEntries, AnOlderRecordKeepsItsEntriesUntilTheNextChange) {
    write_record(kOlderRecord);
    const auto inode = test::inode_of(entries.record());
    file_manager_entry::set_menu_label(entries, "Ouvrir avec Calculatrice");
    // Setting the label the record already holds leaves the same inode, which shows that the
    // record was not replaced by a new file.
    EXPECT_EQ(test::inode_of(entries.record()), inode) << "nothing changed, nothing rewritten";
    // The KDE entry still takes the older record's label, even though the record itself was left
    // alone.
    EXPECT_NE(file_text(kde(0)).find("\nName=Ouvrir avec Calculatrice\n"), std::string::npos);
    EXPECT_TRUE(file_manager_entry::shell_status(entries, std::string("/opt/Quillmere/quillmere")));

    file_manager_entry::set_menu_label(entries, "Sécuriser avec Quillmere");
    const MenuEntry own{"Sécuriser avec Quillmere", "/opt/Quillmere/quillmere"};
    // A real change rewrites the record in this version's layout, and the older tree's Icon values
    // do not survive it.
    EXPECT_EQ(file_text(entries.record()), menu_record_text({own, own}));
    EXPECT_EQ(file_text(entries.record()).find("Icon"), std::string::npos);
}

TEST_F(FileManagerEntries, ADamagedRecordIsSetAsideNotLost) {
    write_record(R"({"Software": [1, 2)");
    // An unparseable record reads as no entries rather than as an error, and its bytes are kept
    // beside it under a .damaged suffix.
    EXPECT_EQ(entries.read().value(), MenuEntries{});
    EXPECT_EQ(file_text(entries.record().string() + ".damaged"), R"({"Software": [1, 2)");
    // Registering after the damaged record was set aside still succeeds and shows as in place.
    ASSERT_TRUE(file_manager_entry::shell_register(entries, std::string("/opt/q/quillmere")));
    EXPECT_TRUE(file_manager_entry::shell_status(entries, std::string("/opt/q/quillmere")));
}

// Whatever stands in the record's place is refused at once, in French.
TEST_F(FileManagerEntries, AnythingButASmallFileInTheRecordsPlaceIsRefusedAtOnce) {
    fs::create_directories(entries.record().parent_path());
    const std::string refused = "lecture de " + entries.record().string() + " impossible";
    for (test::Hostile kind : test::kHostileKinds) {
        SCOPED_TRACE(test::hostile_name(kind));
        // Each hostile kind from the test support replaces the record in turn.
        test::plant_hostile(entries.record(), kind);
        // The read runs through exit_code_within with a limit of 10. Only 0, meaning a failed read
        // with exactly the French refusal, passes the case.
        const auto code = test::exit_code_within(10, [&]() -> int {
            auto value = entries.read();
            return !value.ok() && value.error() == refused ? 0 : 1;
        });
        EXPECT_EQ(code, 0);
    }
}

TEST_F(FileManagerEntries, EntriesAppearFollowTheLabelAndDisappear) {
    const std::string exe = "/opt/Quillmere/quillmere";
    ASSERT_TRUE(file_manager_entry::shell_register(entries, exe));

    // Both service menus must carry the label and the program quoted before %F, and must target
    // all files or directories respectively.
    for (std::size_t i : {0u, 1u}) {
        const std::string text = file_text(kde(i));
        EXPECT_NE(text.find("\nName=Sécuriser avec Quillmere\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nExec=\"/opt/Quillmere/quillmere\" %F\n"), std::string::npos) << text;
        EXPECT_NE(text.find(i == 0 ? "\nMimeType=all/allfiles;\n" : "\nMimeType=inode/directory;\n"),
                  std::string::npos)
            << text;
        EXPECT_TRUE(executable(kde(i))) << "KDE reads local service menus only when executable";
    }
    // Exactly one Nautilus script is expected, named after the label, which runs the program in
    // single quotes with all of its arguments.
    EXPECT_EQ(script_names(), std::vector<std::string>{"Sécuriser avec Quillmere"});
    EXPECT_TRUE(executable(scripts() / "Sécuriser avec Quillmere"));
    EXPECT_NE(file_text(scripts() / "Sécuriser avec Quillmere").find("exec '/opt/Quillmere/quillmere' \"$@\"\n"),
              std::string::npos);

    // Relabelling rewrites both KDE entries and renames the script, leaving one script only.
    file_manager_entry::set_menu_label(entries, "Ouvrir avec Calculatrice");
    EXPECT_NE(file_text(kde(0)).find("\nName=Ouvrir avec Calculatrice\n"), std::string::npos);
    EXPECT_NE(file_text(kde(1)).find("\nName=Ouvrir avec Calculatrice\n"), std::string::npos);
    EXPECT_EQ(script_names(), std::vector<std::string>{"Ouvrir avec Calculatrice"});

    // The folder entry dropped from the record: its service menu goes.
    ASSERT_TRUE(entries.change([](MenuEntries& e) { e.folders.reset(); }));
    EXPECT_TRUE(fs::exists(kde(0)));
    // Only the folders entry's file goes; the files entry stays.
    EXPECT_FALSE(fs::exists(kde(1)));

    // Unregistering removes the files entry and every script.
    ASSERT_TRUE(file_manager_entry::shell_unregister(entries));
    EXPECT_FALSE(fs::exists(kde(0)));
    EXPECT_TRUE(script_names().empty());
}

// A file of someone else's under an entry's name is never replaced or
// removed: the entry is not in place, and registering says which one could
// not be written, leaving nothing of the attempt behind.
TEST_F(FileManagerEntries, FilesOfSomeoneElseAreNeverReplacedAndTheEntryIsNamed) {
    const std::string exe = "/opt/q/quillmere";
    const struct {
        const char* what;
        std::function<fs::path()> place;
        std::string names;
    } cases[] = {
        {"KDE, files", [this] { return kde(0); },
         "l'entrée de KDE pour les fichiers n'a pas pu être écrite : "},
        {"KDE, folders", [this] { return kde(1); },
         "l'entrée de KDE pour les dossiers n'a pas pu être écrite : "},
        {"Nautilus", [this] { return scripts() / "Sécuriser avec Quillmere"; },
         "l'entrée de Nautilus « Sécuriser avec Quillmere » n'a pas pu être écrite : "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an emptied temporary directory. It plants a foreign file where one
        // entry belongs, plus an unrelated script named Mon script.
        fs::remove_all(dir.path());
        const fs::path theirs = c.place();
        fs::create_directories(theirs.parent_path());
        std::ofstream(theirs) << "#!/bin/sh\necho mine\n";
        fs::create_directories(scripts());
        std::ofstream(scripts() / "Mon script") << "#!/bin/sh\necho other\n";

        auto registered = file_manager_entry::shell_register(entries, exe);
        ASSERT_FALSE(registered);
        // The expected error joins the case's phrase for the entry, the foreign file's path and a
        // fixed French ending.
        EXPECT_EQ(registered.error(), c.names + theirs.string() + " existe déjà et n'a pas été fait par Quillmere");
        EXPECT_FALSE(file_manager_entry::shell_status(entries, exe));
        EXPECT_EQ(file_text(theirs), "#!/bin/sh\necho mine\n");
        // The failed attempt leaves the record empty and no KDE file other than the foreign one.
        EXPECT_EQ(entries.read().value(), MenuEntries{});
        for (std::size_t i : {0u, 1u})
            if (kde(i) != theirs) {
                EXPECT_FALSE(fs::exists(kde(i))) << i;
            }
        std::vector<std::string> left{"Mon script"};
        // The unrelated script always stays. The foreign script counts among the names only when
        // it is in the scripts folder.
        if (theirs.parent_path() == scripts()) left.push_back("Sécuriser avec Quillmere");
        EXPECT_EQ(script_names(), left);

        // Unregistering afterwards succeeds and still touches neither the foreign file nor the
        // other script.
        ASSERT_TRUE(file_manager_entry::shell_unregister(entries));
        EXPECT_EQ(file_text(theirs), "#!/bin/sh\necho mine\n");
        EXPECT_EQ(script_names(), left);
    }
}

// One of the entries' files taken away or replaced by hand: the entry reads
// as absent until registered again.
TEST_F(FileManagerEntries, AnEntryWhoseFileIsNotOursIsNotInPlace) {
    const std::string exe = "/opt/q/quillmere";
    ASSERT_TRUE(file_manager_entry::shell_register(entries, exe));
    // With one KDE file removed, the status reads false until registering again rebuilds it.
    fs::remove(kde(1));
    EXPECT_FALSE(file_manager_entry::shell_status(entries, exe));
    ASSERT_TRUE(file_manager_entry::shell_register(entries, exe));
    EXPECT_TRUE(file_manager_entry::shell_status(entries, exe));
    // Overwriting our script with foreign content makes the status false again.
    std::ofstream(scripts() / "Sécuriser avec Quillmere", std::ios::trunc) << "#!/bin/sh\necho mine\n";
    EXPECT_FALSE(file_manager_entry::shell_status(entries, exe));
}

// The disguise's label names a script someone else already has: our script
// stays under its name and nothing is relabelled.
TEST_F(FileManagerEntries, ARelabelToATakenScriptNameKeepsTheEntryAsItWas) {
    const std::string exe = "/opt/q/quillmere";
    ASSERT_TRUE(file_manager_entry::shell_register(entries, exe));
    std::ofstream(scripts() / "Ouvrir avec Calculatrice") << "#!/bin/sh\necho mine\n";
    file_manager_entry::set_menu_label(entries, "Ouvrir avec Calculatrice");
    // Both names remain: the foreign script untouched, and ours under its old name.
    EXPECT_EQ(script_names(), (std::vector<std::string>{"Ouvrir avec Calculatrice", "Sécuriser avec Quillmere"}));
    EXPECT_EQ(file_text(scripts() / "Ouvrir avec Calculatrice"), "#!/bin/sh\necho mine\n");
    EXPECT_NE(file_text(scripts() / "Sécuriser avec Quillmere").find("exec '/opt/q/quillmere'"), std::string::npos);
    // The KDE entries and the record keep the old label, and the status still reads true.
    for (std::size_t i : {0u, 1u})
        EXPECT_NE(file_text(kde(i)).find("\nName=Sécuriser avec Quillmere\n"), std::string::npos) << i;
    const MenuEntry own{"Sécuriser avec Quillmere", exe};
    EXPECT_EQ(entries.read().value(), (MenuEntries{own, own}));
    EXPECT_TRUE(file_manager_entry::shell_status(entries, exe));
}

TEST_F(FileManagerEntries, CommandsOfAnotherFormMakeNoEntry) {
    const struct {
        const char* command;
        std::optional<std::string> program;
    } cases[] = {
        {R"("/opt/q/quillmere" "%1")", "/opt/q/quillmere"},
        {R"("/opt/a "b"/quillmere" "%1")", R"(/opt/a "b"/quillmere)"},
        {R"(/opt/q/quillmere "%1")", std::nullopt},
        {R"("/opt/q/quillmere" %1)", std::nullopt},
        {R"("/opt/q/quillmere")", std::nullopt},
        {R"("" "%1")", std::nullopt},
        {"", std::nullopt},
    };
    // Only a quoted program followed by a quoted %1 yields a program, taken verbatim between the
    // outer quotes even when it holds quotes itself. An unquoted program, an unquoted %1, a
    // missing argument, an empty program or empty text give nothing.
    for (const auto& c : cases) EXPECT_EQ(program_of_command(c.command), c.program) << c.command;
}

// Nautilus runs the script in the selected files' folder with their names
// as arguments: each reaches the program whole, made absolute, so that none
// is read as an option or by a shell.
TEST_F(FileManagerEntries, TheScriptHandsEachPathOverAsItsOwnArgument) {
    // The program's folder has a single quote in its name, which tests how the script quotes the
    // path.
    const fs::path bin = dir / "it's here";
    fs::create_directories(bin);
    const fs::path program = bin / "quillmere";
    const fs::path record = dir / "args.txt";
    // The program written here appends each argument it gets, one per line, to args.txt.
    std::ofstream(program) << "#!/bin/sh\nfor a do printf '%s\\n' \"$a\" >> '" << record.string() << "'; done\n";
    fs::permissions(program, fs::perms::owner_all);
    ASSERT_TRUE(file_manager_entry::shell_register(entries, program.string()));

    const fs::path folder = dir / "Mes documents";
    fs::create_directories(folder);
    const fs::path script = scripts() / "Sécuriser avec Quillmere";
    // The selection holds a name with a space, names that look like options, a command
    // substitution, backticks with quotes and a semicolon, and one absolute path.
    const std::vector<std::string> selected = {"a b.txt", "--minimized", "-x", "$(touch pwned)", "`id`;'q'",
                                               (folder / "déjà absolu").string()};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child runs the script from inside the folder; exit codes 126 and 127 mark a failed
        // chdir or a failed exec.
        if (chdir(folder.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(script.c_str())};
        for (auto& s : selected) argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        execv(script.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The script must exit with status 0.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string expected;
    // Each relative name is expected with the folder put in front, so -x arrives as the folder
    // path followed by /-x. The last name, already absolute, arrives unchanged.
    for (std::size_t i = 0; i + 1 < selected.size(); ++i) expected += (folder / selected[i]).string() + "\n";
    expected += selected.back() + "\n";
    EXPECT_EQ(file_text(record), expected);
    // No pwned file may appear, which shows that the $(touch pwned) name never reached a shell.
    EXPECT_FALSE(fs::exists(folder / "pwned"));
}

}  // namespace
}  // namespace qm::platform
