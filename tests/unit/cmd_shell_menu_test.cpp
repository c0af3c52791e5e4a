/*
 * Checks that when the menu-entry fake refuses changes, shell_register fails with its own prefix
 * followed by the system's reason.
 */
#include <gtest/gtest.h>

#include "commands/cmd_shell_menu.hpp"
#include "support/unlocked_app.hpp"

namespace qm::commands {
namespace {

TEST(ShellMenuCommands, AFailedWriteReadsAsOurSentenceWithTheSystemsReasonAfterIt) {
    test::UnlockedApp t;
    t.menu_entries->fail_changes_with("accès refusé");
    auto r = t.call(cmd_shell_register, nlohmann::json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(kShellRegisterFailedPrefix) + "accès refusé");
}

}  // namespace
}  // namespace qm::commands
