// "vault.qmv" as the unlock, the index and the journal read it. A valid file
// made by the project's own set-up is the template; the first byte says what
// the rest of the input replaces in its half 0:
//   0 the configuration's plaintext (sealed here under the slot key)
//   1 the index's plaintext, 2 the journal's plaintext (sealed under the master key)
//   3 the start of the half header (salts and envelopes), then a password unlock
//   4 the file's length (the rest read as a number)
//   5 the index region's whole padded plaintext, length field included
#include <cstring>

#include "app/runtime.hpp"
#include "auth/open_store.hpp"
#include "crypto/seal.hpp"
#include "fuzz_common.hpp"
#include "platform/clock.hpp"
#include "store/index.hpp"
#include "store/journal.hpp"
#include "store/vault_file.hpp"
#include "support/vault_fixture.hpp"
#include "vault/half.hpp"

using namespace qm;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPassword = "Orange-Vélo-42!";

struct Template {
    fs::path dir = fuzz::fresh_folder("vault");
    store::Store store = test::make_test_store(dir);
    test::TestVault vault = test::create_test_vault(store, 0, kPassword);
    std::vector<std::uint8_t> bytes = store::read_vault_file(dir).value();
    app::Runtime runtime{1, 4};
    platform::ManualClock clock{1'750'000'000};
};

Template& tpl() {
    static Template t;
    return t;
}

void put_region(std::vector<std::uint8_t>& file, const store::Region& region, std::span<const std::uint8_t> sealed) {
    if (sealed.size() != region.size) fuzz::broken("a sealed region of the wrong size");
    std::memcpy(file.data() + region.offset, sealed.data(), sealed.size());
}

void read_everything(Template& t) {
    const auto file = store::read_vault_file(t.dir);
    if (file) (void)vault::read_sealed_config(std::span(*file).first(store::kHalfSize), 0, t.vault.slot);
    (void)store::load_index(t.dir, 0, t.vault.master);
    (void)store::load_journal(t.dir, 0, t.vault.master);
    (void)store::load_journal_pruned(t.store, 0, t.vault.master, t.clock);
    const store::Entry entry{t.clock.now_unix(), "lock", "Verrouillé (manuel)", "manuel"};
    (void)store::journal_append(t.store, 0, t.vault.master, std::span(&entry, 1), t.clock);
}

}  // namespace

// A file set aside as damaged stays beside the vault: each would pile up.
void remove_set_aside(const Template& t) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(t.dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().filename().string().starts_with("vault.qmv.damaged-")) fs::remove(it->path(), ec);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Template& t = tpl();
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    std::vector<std::uint8_t> file = t.bytes;
    const fs::path path = store::vault_file_path(t.dir);

    switch (data[0] % 6) {
        case 0: {
            auto sealed = crypto::seal_padded(t.vault.slot, store::cfg_label(0), rest, store::kConfigRegion.size);
            if (!sealed) return 0;
            put_region(file, store::kConfigRegion, *sealed);
            break;
        }
        case 1:
        case 2: {
            const store::Region& region = data[0] % 6 == 1 ? store::kIndexRegion : store::kJournalRegion;
            auto sealed = crypto::seal_padded(crypto::store_subkey(region.name, t.vault.master),
                                              store::region_label(region.name, 0), rest, region.size);
            if (!sealed) return 0;
            put_region(file, region, *sealed);
            break;
        }
        case 3: {
            std::memcpy(file.data(), rest.data(), std::min(rest.size(), store::kHeaderSize));
            fuzz::write_file(path, file);
            (void)auth::open_store_with_password(t.runtime, t.store, SecretString(std::string(kPassword)));
            return 0;
        }
        case 4: {
            std::uint64_t length = 0;
            for (std::size_t i = 0; i < std::min<std::size_t>(rest.size(), 8); ++i) length = length << 8 | rest[i];
            file.resize(length % (store::kVaultFileSize + 2));
            fuzz::write_file(path, file);
            (void)store::vault_file_exists(t.dir);
            (void)store::init_store(t.store);
            read_everything(t);
            if (auto held = store::lock_vault_file(t.store))
                (void)store::set_aside_damaged_vault_file(*held, t.dir, t.clock.now_unix());
            remove_set_aside(t);
            return 0;
        }
        case 5: {
            if (rest.size() > store::kIndexRegion.size - crypto::kSealOverhead) return 0;
            std::vector<std::uint8_t> plain(store::kIndexRegion.size - crypto::kSealOverhead, 0);
            std::memcpy(plain.data(), rest.data(), rest.size());
            const auto sealed = crypto::seal(crypto::store_subkey("index", t.vault.master), plain,
                                             store::region_label("index", 0));
            put_region(file, store::kIndexRegion, sealed);
            break;
        }
    }
    fuzz::write_file(path, file);
    read_everything(t);
    return 0;
}
