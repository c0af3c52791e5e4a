// The file managers' entry as the settings and the disguise see it, over the
// entries held in memory.
#include <gtest/gtest.h>

#include "file_manager_entry/file_manager_entry.hpp"
#include "platform/file_manager_entry.hpp"

namespace qm::file_manager_entry {
namespace {

using platform::MemoryFileManagerEntries;
using platform::MenuEntries;
using platform::MenuEntry;

constexpr const char* kExe = "/opt/Quillmere/quillmere";

// value() throws if the read fails, which fails the test instead of comparing garbage.
MenuEntries in_place(MemoryFileManagerEntries& e) { return e.read().value(); }

// Status is true only when both entries exist and name exactly the given program.
TEST(FileManagerEntry, RegisterPutsBothEntriesInPlaceForThisProgram) {
    MemoryFileManagerEntries e;
    EXPECT_FALSE(shell_status(e, kExe));
    // Relabelled by the disguise: registering gives the program's own label back.
    ASSERT_TRUE(e.change([](MenuEntries& m) { m.folders = MenuEntry{"Ouvrir avec Notes", kExe}; }));

    // Registering rewrites both entries with the own label, replacing the disguise's label on the
    // folders entry.
    ASSERT_TRUE(shell_register(e, kExe));
    EXPECT_TRUE(shell_status(e, kExe));
    const MenuEntry own{"Sécuriser avec Quillmere", kExe};
    EXPECT_EQ(in_place(e), (MenuEntries{own, own}));

    // Moved or another copy: the entry reads as absent until registered again.
    EXPECT_FALSE(shell_status(e, std::string("/home/moi/quillmere")));
    // With no known path, the status is always false.
    EXPECT_FALSE(shell_status(e, std::nullopt));
    EXPECT_FALSE(shell_status(e, std::string()));
    EXPECT_FALSE(shell_status(e, std::string("/OPT/Quillmere/quillmere"))) << "the comparison keeps case";
    // Registering under another path moves both entries to it.
    ASSERT_TRUE(shell_register(e, std::string("/home/moi/quillmere")));
    EXPECT_TRUE(shell_status(e, std::string("/home/moi/quillmere")));
}

TEST(FileManagerEntry, OneEntryAloneIsNotInPlaceAndRegisterRestoresBoth) {
    MemoryFileManagerEntries e;
    ASSERT_TRUE(shell_register(e, kExe));
    // Removing one entry, or pointing one elsewhere, makes the status false.
    ASSERT_TRUE(e.change([](MenuEntries& m) { m.files.reset(); }));
    EXPECT_FALSE(shell_status(e, kExe));
    ASSERT_TRUE(shell_register(e, kExe));
    EXPECT_TRUE(shell_status(e, kExe));
    ASSERT_TRUE(e.change([](MenuEntries& m) { m.folders->program = "/usr/bin/gedit"; }));
    EXPECT_FALSE(shell_status(e, kExe));
}

TEST(FileManagerEntry, UnregisterRemovesBothAndNothingInPlaceIsNoError) {
    MemoryFileManagerEntries e;
    // Unregistering with nothing in place succeeds.
    ASSERT_TRUE(shell_unregister(e));
    ASSERT_TRUE(shell_register(e, kExe));
    ASSERT_TRUE(shell_unregister(e));
    EXPECT_EQ(in_place(e), MenuEntries{});
}

TEST(FileManagerEntry, FailuresAreAnsweredUnchanged) {
    MemoryFileManagerEntries e;
    EXPECT_EQ(shell_register(e, std::nullopt).error(), "Chemin du programme introuvable");
    EXPECT_EQ(shell_register(e, std::string()).error(), "Chemin du programme introuvable");
    EXPECT_EQ(e.changes(), 0u) << "nothing is asked without a program";
    e.fail_changes_with("Permission denied");
    // Once changes fail, register and unregister both return the injected message verbatim.
    EXPECT_EQ(shell_register(e, kExe).error(), "Permission denied");
    EXPECT_EQ(shell_unregister(e).error(), "Permission denied");
}

TEST(FileManagerEntry, TheLabelFollowsTheDisguiseOnlyWhereAnEntryIsInPlace) {
    MemoryFileManagerEntries e;
    // Relabelling only touches entries that already exist, so the folders entry stays absent after
    // it was removed.
    set_menu_label(e, "Ouvrir avec Calculatrice");
    EXPECT_EQ(in_place(e), MenuEntries{}) << "a label never creates the entry";
    ASSERT_TRUE(shell_register(e, kExe));
    ASSERT_TRUE(e.change([](MenuEntries& m) { m.folders.reset(); }));
    set_menu_label(e, "Ouvrir avec Calculatrice");
    EXPECT_EQ(in_place(e), (MenuEntries{MenuEntry{"Ouvrir avec Calculatrice", kExe}, std::nullopt}));
}

}  // namespace
}  // namespace qm::file_manager_entry
