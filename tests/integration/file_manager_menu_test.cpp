// The registry stand-in as a file, and the file managers' entries made from
// it: labels that follow the verbs, and the selected paths reaching the
// program as separate arguments.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "context_menu/context_menu.hpp"
#include "platform/linux/file_registry.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"
#include "support/watchdog.hpp"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;
using test::file_text;

class FileManagerEntries : public ::testing::Test {
protected:
    test::TempDir dir;
    const fs::path data_home = dir / "share";
    const std::vector<MenuVerb> verbs{
        {std::string(context_menu::kFileVerbKey), false, "quillmere-files"},
        {std::string(context_menu::kFolderVerbKey), true, "quillmere-folders"},
    };
    std::shared_ptr<FileManagerMenus> menus = std::make_shared<FileManagerMenus>(data_home, verbs);
    FileRegistry registry{dir / "data" / "registry.json", menus};

    fs::path kde(std::size_t i) const { return menus->kde_entry(verbs[i]); }
    fs::path scripts() const { return menus->nautilus_scripts(); }
    std::vector<std::string> script_names() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(scripts(), ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static bool executable(const fs::path& p) {
        return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
    }
};

TEST_F(FileManagerEntries, TheTreeIsAFileThatOutlivesItsReader) {
    ASSERT_TRUE(registry.create_key("Software\\Classes\\.qmre\\OpenWithProgids"));
    ASSERT_TRUE(registry.set_value("software\\classes\\.QMRE", "", "Quillmere.File"));
    FileRegistry again(registry.file(), nullptr);
    EXPECT_TRUE(again.key_exists("SOFTWARE\\Classes\\.qmre\\openwithprogids"));
    EXPECT_EQ(*again.read_value("Software\\Classes\\.qmre", "").value(), "Quillmere.File");
    EXPECT_EQ(fs::status(registry.file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(again.set_value("Software\\Absent", "", "x").error(), "No such file or directory");
    EXPECT_EQ(again.delete_tree("Software\\Classes\\.qmre").value(), true);
    EXPECT_EQ(again.delete_tree("Software\\Classes\\.qmre").value(), false);
    EXPECT_FALSE(registry.key_exists("Software\\Classes\\.qmre"));
}

TEST_F(FileManagerEntries, ADamagedTreeFileIsSetAsideNotLost) {
    fs::create_directories(registry.file().parent_path());
    std::ofstream(registry.file()) << "{\"Software\": [1, 2";
    EXPECT_FALSE(registry.key_exists("Software"));
    EXPECT_EQ(file_text(registry.file().string() + ".damaged"), "{\"Software\": [1, 2");
    ASSERT_TRUE(registry.create_key("Software\\Classes"));
    EXPECT_TRUE(registry.key_exists("Software"));
}

// Whatever stands in the tree file's place is refused at once, in French.
TEST_F(FileManagerEntries, AnythingButASmallFileInTheTreesPlaceIsRefusedAtOnce) {
    fs::create_directories(registry.file().parent_path());
    const std::string refused = "lecture de " + registry.file().string() + " impossible";
    for (test::Hostile kind : test::kHostileKinds) {
        SCOPED_TRACE(test::hostile_name(kind));
        test::plant_hostile(registry.file(), kind);
        const auto code = test::exit_code_within(10, [&] {
            auto value = registry.read_value("Software\\Classes\\.qmre", "");
            return !value.ok() && value.error() == refused ? 0 : 1;
        });
        EXPECT_EQ(code, 0);
    }
}

TEST_F(FileManagerEntries, EntriesAppearFollowTheLabelAndDisappear) {
    const std::string exe = "/opt/Quillmere/quillmere";
    ASSERT_TRUE(context_menu::shell_register(registry, exe));

    for (std::size_t i : {0u, 1u}) {
        const std::string text = file_text(kde(i));
        EXPECT_NE(text.find("\nName=Sécuriser avec Quillmere\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nExec=\"/opt/Quillmere/quillmere\" %F\n"), std::string::npos) << text;
        EXPECT_NE(text.find(i == 0 ? "\nMimeType=all/allfiles;\n" : "\nMimeType=inode/directory;\n"),
                  std::string::npos)
            << text;
        EXPECT_TRUE(executable(kde(i))) << "KDE reads local service menus only when executable";
    }
    EXPECT_EQ(script_names(), std::vector<std::string>{"Sécuriser avec Quillmere"});
    EXPECT_TRUE(executable(scripts() / "Sécuriser avec Quillmere"));
    EXPECT_NE(file_text(scripts() / "Sécuriser avec Quillmere").find("exec '/opt/Quillmere/quillmere' \"$@\"\n"),
              std::string::npos);

    context_menu::set_menu_label(registry, "Ouvrir avec Calculatrice");
    EXPECT_NE(file_text(kde(0)).find("\nName=Ouvrir avec Calculatrice\n"), std::string::npos);
    EXPECT_NE(file_text(kde(1)).find("\nName=Ouvrir avec Calculatrice\n"), std::string::npos);
    EXPECT_EQ(script_names(), std::vector<std::string>{"Ouvrir avec Calculatrice"});

    // The folder verb removed by hand: its entry goes at the next announcement.
    ASSERT_TRUE(registry.delete_tree(context_menu::kFolderVerbKey).ok());
    registry.notify_associations_changed();
    EXPECT_TRUE(fs::exists(kde(0)));
    EXPECT_FALSE(fs::exists(kde(1)));

    ASSERT_TRUE(context_menu::shell_unregister(registry));
    EXPECT_FALSE(fs::exists(kde(0)));
    EXPECT_TRUE(script_names().empty());
}

TEST_F(FileManagerEntries, FilesOfSomeoneElseAreNeverReplacedOrRemoved) {
    fs::create_directories(scripts());
    std::ofstream(scripts() / "Sécuriser avec Quillmere") << "#!/bin/sh\necho mine\n";
    std::ofstream(scripts() / "Mon script") << "#!/bin/sh\necho other\n";
    ASSERT_TRUE(context_menu::shell_register(registry, std::string("/opt/q/quillmere")));
    EXPECT_EQ(file_text(scripts() / "Sécuriser avec Quillmere"), "#!/bin/sh\necho mine\n");
    ASSERT_TRUE(context_menu::shell_unregister(registry));
    EXPECT_EQ(script_names(), (std::vector<std::string>{"Mon script", "Sécuriser avec Quillmere"}));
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
    for (const auto& c : cases) EXPECT_EQ(program_of_command(c.command), c.program) << c.command;
}

// Nautilus runs the script in the selected files' folder with their names
// as arguments: each reaches the program whole, made absolute, so that none
// is read as an option or by a shell.
TEST_F(FileManagerEntries, TheScriptHandsEachPathOverAsItsOwnArgument) {
    const fs::path bin = dir / "it's here";
    fs::create_directories(bin);
    const fs::path program = bin / "quillmere";
    const fs::path record = dir / "args.txt";
    std::ofstream(program) << "#!/bin/sh\nfor a do printf '%s\\n' \"$a\" >> '" << record.string() << "'; done\n";
    fs::permissions(program, fs::perms::owner_all);
    ASSERT_TRUE(context_menu::shell_register(registry, program.string()));

    const fs::path folder = dir / "Mes documents";
    fs::create_directories(folder);
    const fs::path script = scripts() / "Sécuriser avec Quillmere";
    const std::vector<std::string> selected = {"a b.txt", "--minimized", "-x", "$(touch pwned)", "`id`;'q'",
                                               (folder / "déjà absolu").string()};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(script.c_str())};
        for (auto& s : selected) argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        execv(script.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string expected;
    for (std::size_t i = 0; i + 1 < selected.size(); ++i) expected += (folder / selected[i]).string() + "\n";
    expected += selected.back() + "\n";
    EXPECT_EQ(file_text(record), expected);
    EXPECT_FALSE(fs::exists(folder / "pwned"));
}

}  // namespace
}  // namespace qm::platform
