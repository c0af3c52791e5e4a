// The disguise: "appearance.json", and what the window, the tray and the file
// managers' menu show for a record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "disguise/appearance.hpp"
#include "support/file_text.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"
#include "support/unlocked_app.hpp"

namespace qm::disguise {
namespace {

namespace fs = std::filesystem;
using vault::Disguise;

// The two keys under which test::menu_entries registers verbs and test::menu_labels reports them;
// a case's kinds list says which of the two exist before the disguise is applied.
const std::string kFiles = "files";
const std::string kFolders = "folders";

// A running program with no vault: only the data folder and the seams matter.
struct DesktopFixture {
    // An empty kinds list registers no verb, so a relabel has nothing to act on and menu_labels
    // returns an empty map.
    explicit DesktopFixture(const std::vector<std::string>& kinds)
        : entries(test::menu_entries(kinds)),
          state(dir / "data", dir / "blobs", crypto::kTestKdf, clock),
          app(state, runtime, std::make_shared<test::RecordingSink>(), seams(), clock) {
        // The data folder is made in the body, after state and app are built; the tests only write
        // or read appearance.json inside it afterwards.
        fs::create_directories(dir / "data");
    }
    // Hands the app the recording window, the in-memory menu entries and the recording
    // notifications, so every effect of a disguise can be read back; app::complete_seams is left
    // to provide the other seams.
    app::HostSeams seams() {
        auto s = std::make_shared<app::HostSeams>();
        s->window = window;
        s->file_manager_entries = entries;
        s->notifications = notifications;
        return app::complete_seams(s);
    }
    fs::path appearance() const { return dir / "data" / "appearance.json"; }
    // Binary mode writes the given bytes exactly, with no newline translation.
    void write_appearance(const std::string& text) const { std::ofstream(appearance(), std::ios::binary) << text; }

    // Members are initialised in declaration order, not in the order of the initialiser list: dir
    // and clock must come before state, and window, notifications and entries before app, whose
    // constructor calls seams() and reads them.
    test::TempDir dir;
    platform::ManualClock clock{1'750'000'000};
    std::shared_ptr<test::RecordingWindow> window = std::make_shared<test::RecordingWindow>();
    std::shared_ptr<test::RecordingNotifications> notifications = std::make_shared<test::RecordingNotifications>();
    std::shared_ptr<platform::MemoryFileManagerEntries> entries;
    app::AppState state;
    app::Runtime runtime{1};
    app::App app;
};

// Each row applies one record to a fresh program. A Disguise reads {enabled, preset, hideTaskbar,
// neutralContextMenu}. The menu takes the preset's label only when the fourth flag is set:
// "helper" with true gives "Ouvrir avec l'assistant", "updater" with false keeps kOwn. An unknown
// preset, including "Notes" with its capital letter, falls back to the calculator's texts.
TEST(Disguise, WindowTrayAndMenuFollowTheRecord) {
    const std::string kOwn = "Sécuriser avec Quillmere";
    struct Case {
        const char* name;
        Disguise record;
        std::vector<std::string> kinds;  // registered before
        const char* title;
        const char* tooltip;
        bool skip_taskbar;
        std::map<std::string, std::string> labels;
    };
    const Case cases[] = {
        {"off: the program's own texts, whatever the flags",
         {false, "updater", true, true}, {kFiles, kFolders}, "Quillmere", "Quillmere", false,
         {{kFiles, kOwn}, {kFolders, kOwn}}},
        {"updater hiding its taskbar entry keeps the own menu label",
         {true, "updater", true, false}, {kFiles, kFolders}, "Mises à jour système", "Mises à jour", true,
         {{kFiles, kOwn}, {kFolders, kOwn}}},
        {"helper with the neutral menu label",
         {true, "helper", false, true}, {kFiles, kFolders}, "Assistant système", "Assistant", false,
         {{kFiles, "Ouvrir avec l'assistant"}, {kFolders, "Ouvrir avec l'assistant"}}},
        {"notes", {true, "notes", false, true}, {kFiles, kFolders}, "Bloc-notes", "Notes", false,
         {{kFiles, "Ouvrir avec Notes"}, {kFolders, "Ouvrir avec Notes"}}},
        {"an unknown preset shows the calculator", {true, "paint", false, true}, {kFiles, kFolders},
         "Calculatrice", "Calculatrice", false,
         {{kFiles, "Ouvrir avec Calculatrice"}, {kFolders, "Ouvrir avec Calculatrice"}}},
        {"letter case counts: Notes is unknown", {true, "Notes", false, false}, {kFiles}, "Calculatrice",
         "Calculatrice", false, {{kFiles, kOwn}}},
        {"no verb registered: none is created", {true, "notes", false, true}, {}, "Bloc-notes", "Notes", false, {}},
        {"only the folder verb registered", {true, "updater", false, true}, {kFolders}, "Mises à jour système",
         "Mises à jour", false, {{kFolders, "Vérifier les mises à jour"}}},
    };
    // A fixture per case, so no title, label or change count carries over from the previous row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFixture f(c.kinds);
        apply_disguise(f.app, c.record);
        EXPECT_EQ(f.window->title(), c.title);
        EXPECT_EQ(f.window->tooltip(), c.tooltip);
        EXPECT_EQ(f.window->skip_taskbar(), c.skip_taskbar);
        // The expected map holds only the kinds registered beforehand; with none registered it is
        // empty, because applying a label never creates an entry.
        EXPECT_EQ(test::menu_labels(*f.entries), c.labels);
        // Asked even when nothing is relabelled: the desktop's files follow the record.
        EXPECT_EQ(f.entries->changes(), 1u);
    }
}

// Besides the title: the notifications' name, the window's icon and class,
// back to the program's own (empty) when off.
TEST(Disguise, NotificationsIconAndWindowClassFollowThePreset) {
    struct Case {
        Disguise record;
        const char* app_name;
        const char* icon;
        const char* window_class;
    };
    // "paint" is expected to give exactly the calculator's name, icon and class, like the
    // "calculator" row.
    const Case cases[] = {
        {{false, "notes", true, true}, "Quillmere", "", ""},
        {{true, "calculator", false, false}, "Calculatrice", "accessories-calculator", "calculatrice"},
        {{true, "notes", false, false}, "Notes", "accessories-text-editor", "bloc-notes"},
        {{true, "updater", false, false}, "Mises à jour", "system-software-update", "mises-a-jour"},
        {{true, "helper", false, false}, "Assistant", "help-browser", "assistant"},
        {{true, "paint", false, false}, "Calculatrice", "accessories-calculator", "calculatrice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.preset + (c.record.enabled ? " on" : " off"));
        // No verb is registered, since only the notifications' name and the window identity are
        // checked here.
        DesktopFixture f({});
        apply_disguise(f.app, c.record);
        EXPECT_EQ(f.notifications->app_name(), c.app_name);
        // Identity is compared as a pair: the icon first, then the window class.
        EXPECT_EQ(f.window->identity(), (std::pair<std::string, std::string>{c.icon, c.window_class}));
    }
}

TEST(Disguise, AFailedMenuWriteChangesNoLabel) {
    DesktopFixture f({kFiles, kFolders});
    // From here on, every change to the in-memory entries fails with this message.
    f.entries->fail_changes_with("accès refusé");
    apply_disguise(f.app, {true, "notes", true, true});
    // Both kinds remain present with an empty label, so the failed change altered neither of them.
    EXPECT_EQ(test::menu_labels(*f.entries), (std::map<std::string, std::string>{{kFiles, ""}, {kFolders, ""}}));
    // The window and tray are not held back by the menu.
    EXPECT_EQ(f.window->title(), "Bloc-notes");
    // hideTaskbar in the record still takes effect after the menu write fails.
    EXPECT_EQ(f.window->skip_taskbar(), true);
}

TEST(Disguise, AppearanceFileReadsAsTheRecordOrTheDefaults) {
    // A default Disguise is what a missing file and every invalid file read as.
    const Disguise off{};
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file
        Disguise expected;
    };
    // Missing keys keep their default of false, so a file holding only a preset stays off. The
    // array form is positional, [enabled, preset, hideTaskbar, neutralContextMenu]: three elements
    // leave the fourth false, and five make the file invalid. An unknown preset is normalised to
    // "calculator" on reading, while the flags are kept.
    const Case cases[] = {
        {"no file", std::nullopt, off},
        {"only a preset: still off", R"({"preset":"helper"})", {false, "helper", false, false}},
        {"keys in any order, others ignored",
         R"({"neutralContextMenu":true,"x":[1,{}],"preset":"updater","enabled":true})", {true, "updater", false, true}},
        {"array form", R"([true,"notes",true])", {true, "notes", true, false}},
        {"an unknown preset reads as calculator", R"({"enabled":true,"preset":"Notes"})",
         {true, "calculator", false, false}},
        {"a repeated key makes the file invalid", R"({"enabled":true,"enabled":true,"preset":"notes"})", off},
        {"a wrong type makes the file invalid", R"({"enabled":"yes","preset":"notes"})", off},
        {"too long an array", R"([true,"notes",false,false,1])", off},
        {"not JSON", "enabled=true", off},
        {"empty file", "", off},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case, so the "no file" row really has no file.
        test::TempDir dir;
        if (c.text) std::ofstream(dir / "appearance.json", std::ios::binary) << *c.text;
        EXPECT_EQ(load_appearance(dir.path()), c.expected);
    }
}

TEST(Disguise, AppearanceFileIsWrittenPrettyWithoutTrailingLineBreak) {
    test::TempDir dir;
    // Saving normalises as well: "paint" is written as "calculator". The keys come in a fixed
    // order with two-space indentation.
    ASSERT_TRUE(save_appearance(dir.path(), {true, "paint", true, false}).ok());
    EXPECT_EQ(test::file_text(dir / "appearance.json"),
              "{\n"
              "  \"enabled\": true,\n"
              "  \"preset\": \"calculator\",\n"
              "  \"hideTaskbar\": true,\n"
              "  \"neutralContextMenu\": false\n"
              "}");
    // A record that is off still keeps its preset and flags through a save and a reload.
    ASSERT_TRUE(save_appearance(dir.path(), {false, "helper", false, true}).ok());
    EXPECT_EQ(load_appearance(dir.path()), (Disguise{false, "helper", false, true}));
}

// What is applied is always what the file then holds, never the record asked
// for: a file that cannot be replaced leaves the program as the file says.
TEST(Disguise, AppliesWhatTheFileHoldsNotWhatWasAsked) {
    DesktopFixture f({});
    // Saves the record, then applies what the file now holds; here both are the same record.
    save_and_apply_disguise(f.app, {true, "updater", false, false});
    EXPECT_EQ(f.window->title(), "Mises à jour système");
    EXPECT_EQ(load_appearance(f.dir / "data"), (Disguise{true, "updater", false, false}));

    // A non-empty folder in the file's place: the replacing rename fails.
    fs::remove(f.appearance());
    // The "keep" child makes the folder non-empty, so it cannot be replaced by a file.
    fs::create_directories(f.appearance() / "keep");
    save_and_apply_disguise(f.app, {true, "helper", true, false});
    // The file now reads as the defaults, so the program shows its own title and keeps its taskbar
    // entry instead of showing the helper that was asked for.
    EXPECT_EQ(f.window->title(), "Quillmere");
    EXPECT_EQ(f.window->skip_taskbar(), false);
}

}  // namespace
}  // namespace qm::disguise
