#pragma once
// The whole core started in-process on a temporary folder and an injected
// clock, driven through its dispatcher as a host drives it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crypto/kdf_params.hpp"
#include "commands/core.hpp"
#include "platform/clock.hpp"
#include "store/journal.hpp"
#include "support/fake_data_protection.hpp"
#include "support/temp_dir.hpp"

namespace qm::test {

class CoreFixture : public ::testing::Test {
protected:
    static constexpr const char* kVaultPassword = "Orange-Vélo-42!";

    void SetUp() override { start(kTestKdf); }
    void start(KdfParams kdf);

    lib::CommandResult call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());
    // The error text of a call expected to fail.
    std::string error_of(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());
    bool unlocked();
    // A first vault through the set-up wizard's two commands; unlocked after.
    void create_vault(const char* password = kVaultPassword);
    // The journal of the open vault.
    std::vector<store::Entry> journal();

    ScopedDataProtection protection;  // the PIN and the device key are user-bound
    TempDir dir;
    platform::ManualClock clock;
    std::unique_ptr<lib::CoreImpl> core;
};

}  // namespace qm::test
