// Writes a vault of the kind made before the vault file, for end-to-end
// tests: qm-older-vault DATA_DIR HOME PASSWORD
// The configuration, item list and journal go to DATA_DIR, the three older
// protected files beside the user's files in HOME. Prints one JSON line:
// {"recovery": the older recovery key, "qmre": [paths], "contents": [texts]}.
#include <sodium.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <nlohmann/json.hpp>

#include "support/legacy_vault.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: qm-older-vault DATA_DIR HOME PASSWORD\n", stderr);
        return 2;
    }
    if (sodium_init() < 0) return 2;
    try {
        qm::test::LegacyVaultOptions options;
        options.now = std::time(nullptr);
        const auto v = qm::test::write_legacy_vault(argv[1], argv[2], argv[3], options);
        nlohmann::json out{{"recovery", v.recovery_text}, {"qmre", nlohmann::json::array()}, {"contents", v.contents}};
        for (const auto& f : v.qmre_files) out["qmre"].push_back(f.string());
        std::puts(out.dump().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qm-older-vault: %s\n", e.what());
        return 1;
    }
}
