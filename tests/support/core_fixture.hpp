#pragma once
// The whole core started in-process on a temporary folder and an injected
// clock, with scripted file dialogs, driven through its dispatcher as a host
// drives it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/core.hpp"
#include "crypto/kdf_params.hpp"
#include "platform/clock.hpp"
#include "store/journal.hpp"
#include "support/fake_user_key_store.hpp"
#include "support/scripted_dialogs.hpp"
#include "support/temp_dir.hpp"

namespace qm::test {

// Runs a command as a host does and waits for its answer.
app::CommandResult call_core(commands::Core& core, const std::string& cmd,
                             const nlohmann::json& args = nlohmann::json::object());

class CoreFixture : public ::testing::Test {
protected:
    static constexpr const char* kVaultPassword = "Orange-Vélo-42!";
    static constexpr const char* kWrongPassword = "Pas-le-bon-1!";
    static constexpr const char* kSecondPassword = "Citron-Bateau-77?";

    void SetUp() override { start(crypto::kTestKdf); }
    void start(crypto::KdfParams kdf);

    app::CommandResult call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());
    // The error text of a call expected to fail.
    std::string error_of(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());
    bool unlocked();
    std::uint32_t failures();
    // A first vault through the set-up wizard's two commands; unlocked after.
    // Answers its recovery key.
    std::string create_vault(const char* password = kVaultPassword);
    // A second vault beside the open one, which stays open; answers its key.
    std::string create_second_vault(const char* password = kSecondPassword, bool remember = true);
    void lock_and_unlock(const char* password);
    // The journal of the open vault.
    std::vector<store::Entry> journal();
    std::filesystem::path vault_file() const { return dir / "data" / "vault.qmv"; }

    ScopedUserKeyStore protection;  // the PIN and the device key are user-bound
    TempDir dir;
    platform::ManualClock clock;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::unique_ptr<commands::CoreImpl> core;
};

}  // namespace qm::test
