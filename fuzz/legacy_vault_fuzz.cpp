// The older single-file vault, read once for its move into the vault file.
// The first byte says which file the rest is:
//   0 "vault.json" (then opened with a password and a recovery key when its
//     key-derivation cost is one a fuzzer can afford)
//   1 "index.qmi" as is, 2 the plaintext of "index.qmi" (sealed here)
//   3 "journal.qml" as is, 4 "journal.qml" whose lines are entries sealed here
#include "auth/legacy.hpp"
#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "fuzz_common.hpp"
#include "platform/clock.hpp"
#include "store/legacy_files.hpp"
#include "vault/config.hpp"

using namespace qm;
namespace fs = std::filesystem;

namespace {

bool affordable(const crypto::KdfParams& k) { return k.m_kib <= 64 && k.t <= 2 && k.p <= 2; }

std::string sealed_lines(std::string_view text) {
    std::string out;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view entry = text.substr(start, end - start);
        auto box = crypto::seal_journal_box(fuzz::journal_public(), fuzz::bytes_of(entry),
                                            store::kLabelLegacyJournalEntry);
        if (box) out += crypto::base64_encode(*box) + "\n";
        start = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const Key32 master = fuzz::master_key();
    static const std::string wrapped = fuzz::journal_private_wrapped();
    const std::string_view rest = fuzz::text_of(data + 1, size - 1);
    const fs::path dir = fuzz::fresh_folder("legacy");

    switch (data[0] % 5) {
        case 0: {
            auto config = vault::read_vault_config(rest);
            if (!config || !affordable(config->kdf)) return 0;
            platform::ManualClock clock{1'750'000'000};
            (void)auth::open_legacy_with_password(*config, SecretString(std::string_view("Orange-Vélo-42!")), clock);
            (void)auth::open_legacy_with_recovery(*config,
                                                  SecretString(std::string_view("ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345-6789")));
            return 0;
        }
        case 1:
            fuzz::write_file(dir / std::string(store::kLegacyIndexName), rest);
            (void)store::read_legacy_index(dir, master);
            return 0;
        case 2:
            fuzz::write_file(dir / std::string(store::kLegacyIndexName),
                             crypto::seal(master, fuzz::bytes_of(rest), store::kLabelLegacyIndex));
            (void)store::read_legacy_index(dir, master);
            return 0;
        case 3:
            fuzz::write_file(dir / std::string(store::kLegacyJournalName), rest);
            break;
        case 4:
            fuzz::write_file(dir / std::string(store::kLegacyJournalName), sealed_lines(rest));
            break;
    }
    (void)store::read_legacy_journal(dir, master, wrapped);
    (void)store::read_legacy_journal(dir, master, std::nullopt);
    return 0;
}
