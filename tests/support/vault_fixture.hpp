#pragma once
// A vault made the way set-up makes one, with the cheap test KDF, for tests
// that need an open vault in a temporary data folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/secret.hpp"
#include "store/store.hpp"
#include "vault/config.hpp"

namespace qm::test {

struct TestVault {
    vault::VaultConfig config;
    Key32 master;
    Key32 slot;
    std::string recovery_text;
};

// Configuration, master and slot keys, recovery key; nothing written.
TestVault make_test_vault(std::string_view password);

// A Store on `dir` (blobs in dir/"blobs") with the test KDF.
store::Store make_test_store(const std::filesystem::path& dir);

// make_test_vault, then the file created and `half` initialised.
TestVault create_test_vault(const store::Store& store, int half, std::string_view password);

}  // namespace qm::test
