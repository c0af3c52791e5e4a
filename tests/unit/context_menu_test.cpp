// The context-menu entry and the older association over the registry
// stand-in held in memory.
#include <gtest/gtest.h>

#include "context_menu/context_menu.hpp"
#include "platform/registry.hpp"

namespace qm::context_menu {
namespace {

using platform::MemoryRegistry;

// The tests register this program path. The expected values below quote it, adding ",0" for the
// icon and " \"%1\"" for the command.
constexpr const char* kExe = "/opt/Quillmere/quillmere";
// Each verb keeps its launch line as the default value of a "command" subkey. These two paths name
// those subkeys.
const std::string kFileCommand = std::string(kFileVerbKey) + "\\command";
const std::string kFolderCommand = std::string(kFolderVerbKey) + "\\command";

// A failed read and an absent value both come back as nullopt, so the assertions can compare a
// missing value directly with std::nullopt.
std::optional<std::string> value(MemoryRegistry& r, std::string_view key, std::string_view name) {
    auto v = r.read_value(key, name);
    return v ? *v : std::nullopt;
}

TEST(ContextMenu, RegisterWritesBothVerbsForThisProgram) {
    MemoryRegistry r;
    // Nothing has been written yet, so status reports the entry as absent.
    EXPECT_FALSE(shell_status(r, kExe));
    // A stale "AppliesTo" of an older version must not survive.
    ASSERT_TRUE(r.create_key(kFolderVerbKey));
    ASSERT_TRUE(r.set_value(kFolderVerbKey, "AppliesTo", "System.FileName:*.txt"));

    // Registering must drop the AppliesTo planted above, write label, icon and command under both
    // verbs, and raise exactly one change notification.
    ASSERT_TRUE(shell_register(r, kExe));
    EXPECT_TRUE(shell_status(r, kExe));
    for (std::string_view verb : {kFileVerbKey, kFolderVerbKey}) {
        EXPECT_EQ(value(r, verb, ""), "Sécuriser avec Quillmere") << verb;
        EXPECT_EQ(value(r, verb, "Icon"), "\"/opt/Quillmere/quillmere\",0") << verb;
        EXPECT_EQ(value(r, verb, "AppliesTo"), std::nullopt) << verb;
        // The program path and %1 are each quoted, so a path or a selected item containing spaces
        // reaches the program as one argument.
        EXPECT_EQ(value(r, std::string(verb) + "\\command", ""), "\"/opt/Quillmere/quillmere\" \"%1\"") << verb;
    }
    EXPECT_EQ(r.notifications(), 1u);

    // Moved or another copy: the entry reads as absent until registered again.
    EXPECT_FALSE(shell_status(r, std::string("/home/moi/quillmere")));
    // A path that is unknown (nullopt) never counts as registered, even though both verbs were
    // just written.
    EXPECT_FALSE(shell_status(r, std::nullopt));
    EXPECT_FALSE(shell_status(r, std::string("/OPT/Quillmere/quillmere"))) << "the comparison keeps case";
    // Registering from the new path overwrites both commands, after which status follows that
    // path.
    ASSERT_TRUE(shell_register(r, std::string("/home/moi/quillmere")));
    EXPECT_TRUE(shell_status(r, std::string("/home/moi/quillmere")));
}

TEST(ContextMenu, OneVerbAloneIsNotInPlaceAndRegisterRestoresBoth) {
    MemoryRegistry r;
    ASSERT_TRUE(shell_register(r, kExe));
    // Deleting only the file verb is enough for status to report the whole entry as absent.
    ASSERT_TRUE(r.delete_tree(kFileVerbKey).ok());
    EXPECT_FALSE(shell_status(r, kExe));
    ASSERT_TRUE(shell_register(r, kExe));
    EXPECT_TRUE(shell_status(r, kExe));
    // The folder verb still exists here, but its command now names another program, so status
    // checks where each command points and not only that the keys exist.
    ASSERT_TRUE(r.set_value(kFolderCommand, "", "notepad.exe \"%1\""));
    EXPECT_FALSE(shell_status(r, kExe));
}

TEST(ContextMenu, UnregisterRemovesBothAndAlwaysAnnounces) {
    MemoryRegistry r;
    // Unregistering with nothing in place succeeds and still sends one notification. The count
    // then reaches 2 with the register and 3 with the second unregister.
    ASSERT_TRUE(shell_unregister(r)) << "nothing registered is no error";
    EXPECT_EQ(r.notifications(), 1u);
    ASSERT_TRUE(shell_register(r, kExe));
    ASSERT_TRUE(shell_unregister(r));
    // The whole verb tree goes, including its command subkey.
    EXPECT_FALSE(r.key_exists(kFileVerbKey));
    EXPECT_FALSE(r.key_exists(kFolderCommand));
    EXPECT_TRUE(r.key_exists("Software\\Classes")) << "only the verbs go";
    EXPECT_EQ(r.notifications(), 3u);
}

TEST(ContextMenu, RegistryFailuresAreAnsweredUnchanged) {
    MemoryRegistry r;
    // From here every registry change fails with this text. That text must reach the caller word
    // for word, and no notification may be sent for a change that failed.
    r.fail_changes_with("Permission denied");
    EXPECT_EQ(shell_register(r, kExe).error(), "Permission denied");
    EXPECT_EQ(shell_unregister(r).error(), "Permission denied");
    EXPECT_EQ(r.notifications(), 0u);
    // With no program path, the path error is returned rather than the registry failure, so the
    // path is checked before any write is tried.
    EXPECT_EQ(shell_register(r, std::nullopt).error(), "Chemin du programme introuvable");
}

TEST(LegacyAssociation, OnlyWhatOlderVersionsWroteIsRemoved) {
    const std::string ext = "Software\\Classes\\.qmre";
    const std::string progids = ext + "\\OpenWithProgids";
    // Per row: progid_tree plants the old program-identifier tree. ext_default creates ".qmre"
    // with that default value. listed adds our identifier to OpenWithProgids beside another
    // program's. changed is what the function returns, and ext_kept says whether ".qmre" must
    // survive.
    const struct {
        const char* what;
        bool progid_tree;
        std::optional<std::string> ext_default;  // none: no ".qmre" key at all
        bool listed;
        bool changed;
        bool ext_kept;
    } cases[] = {
        {"nothing there", false, std::nullopt, false, false, false},
        {"program identifier only", true, std::nullopt, false, true, false},
        {"extension naming it", false, "Quillmere.File", true, true, false},
        {"extension with an empty default", false, "", false, true, false},
        {"extension of another program", true, "Autre.Fichier", true, true, true},
        {"another program, nothing of ours", false, "Autre.Fichier", false, false, true},
    };
    // From the rows, ".qmre" is removed when its default names our identifier or is empty, even if
    // another program is listed. When it names another program, only our OpenWithProgids entry
    // goes.
    for (const auto& c : cases) {
        MemoryRegistry r;
        if (c.progid_tree) {
            ASSERT_TRUE(r.create_key("Software\\Classes\\Quillmere.File\\shell\\open\\command"));
        }
        if (c.ext_default) {
            ASSERT_TRUE(r.create_key(progids));
            ASSERT_TRUE(r.set_value(ext, "", *c.ext_default));
            ASSERT_TRUE(r.set_value(progids, "Autre.Fichier", ""));
            if (c.listed) {
                ASSERT_TRUE(r.set_value(progids, "Quillmere.File", ""));
            }
        }
        EXPECT_EQ(remove_legacy_file_association(r), c.changed) << c.what;
        // In every row the old identifier tree is gone afterwards.
        EXPECT_FALSE(r.key_exists("Software\\Classes\\Quillmere.File")) << c.what;
        EXPECT_EQ(r.key_exists(ext), c.ext_kept) << c.what;
        if (c.ext_kept) {
            EXPECT_EQ(value(r, ext, ""), c.ext_default) << c.what;
            EXPECT_EQ(value(r, progids, "Quillmere.File"), std::nullopt) << c.what;
            EXPECT_EQ(value(r, progids, "Autre.Fichier"), "") << c.what;
        }
        // This function never sends a notification itself. The start-up clean-up below is the one
        // that announces.
        EXPECT_EQ(r.notifications(), 0u) << c.what;
    }
}

TEST(StaleEntries, StartUpAnnouncesOnlyWhenItRemovedSomething) {
    MemoryRegistry r;
    // With nothing stale, start-up clean-up stays silent.
    remove_stale_entries(r);
    EXPECT_EQ(r.notifications(), 0u);

    ASSERT_TRUE(shell_register(r, kExe));
    ASSERT_TRUE(r.set_value(kFileVerbKey, "AppliesTo", "System.FileName:*.txt"));
    // Key names are matched without regard to case, so this lower-case key is the one found under
    // mixed case on the check below.
    ASSERT_TRUE(r.create_key("software\\classes\\quillmere.file"));  // any case, as the registry
    remove_stale_entries(r);
    EXPECT_EQ(value(r, kFileVerbKey, "AppliesTo"), std::nullopt);
    EXPECT_FALSE(r.key_exists("Software\\Classes\\Quillmere.File"));
    EXPECT_TRUE(shell_status(r, kExe)) << "the entry itself stays";
    EXPECT_EQ(r.notifications(), 2u) << "one for the register, one for the clean-up";
}

TEST(MenuLabel, FollowsTheDisguiseOnlyWhereAVerbExists) {
    MemoryRegistry r;
    // With no verb keys yet, setting a label writes nothing.
    set_menu_label(r, "Ouvrir avec Calculatrice");
    EXPECT_FALSE(r.key_exists(kFileVerbKey)) << "a label never creates the entry";
    ASSERT_TRUE(shell_register(r, kExe));
    ASSERT_TRUE(r.delete_tree(kFolderVerbKey).ok());
    // With the folder verb deleted, the label lands only on the file verb and does not bring the
    // folder verb back.
    set_menu_label(r, "Ouvrir avec Calculatrice");
    EXPECT_EQ(value(r, kFileVerbKey, ""), "Ouvrir avec Calculatrice");
    EXPECT_FALSE(r.key_exists(kFolderVerbKey));
    EXPECT_EQ(r.notifications(), 3u);
}

}  // namespace
}  // namespace qm::context_menu
