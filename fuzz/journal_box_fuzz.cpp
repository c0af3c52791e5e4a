// Boxes sealed to a vault's journal key, and the queue of intruder photos
// that carries them while every vault is locked. The first byte says what
// the rest is:
//   0 a box, opened as a journal entry and as a photo
//   1 the configuration's sealed journal private key (Base64 text)
//   2 "pending_photos.bin", imported by an open vault that holds the key
//   3 "journal_pubs.bin"
#include <cstdlib>

#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "intruder/photo.hpp"
#include "intruder/import.hpp"
#include "intruder/queue.hpp"
#include "vault/journal_key.hpp"
#include "fuzz_common.hpp"
#include "store/legacy_files.hpp"
#include "support/unlocked_app.hpp"

using namespace qm;
namespace fs = std::filesystem;

namespace {

// An open vault whose journal key is the fixed one, so that seeds made by
// the photo writer open in it.
test::UnlockedApp& open_vault() {
    static test::UnlockedApp* app = [] {
        ::setenv("TMPDIR", fuzz::scratch().c_str(), 1);
        auto* a = new test::UnlockedApp();
        auto s = a->state->session.lock();
        s->config->log_pub = crypto::base64_encode(fuzz::journal_public());
        s->config->log_priv_wrapped = crypto::base64_encode(
            crypto::seal(a->vault.master, fuzz::journal_private().span(), crypto::kLabelJournalPrivate));
        return a;
    }();
    return *app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const Key32 priv = fuzz::journal_private();
    static const crypto::PublicKey32 pub = fuzz::journal_public();
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const std::string_view text = fuzz::text_of(data + 1, size - 1);

    switch (data[0] % 4) {
        case 0:
            (void)crypto::open_journal_box(priv, pub, rest, store::kLabelLegacyJournalEntry);
            (void)crypto::open_journal_box(priv, pub, rest, intruder::kLabelIntruderPhoto);
            (void)intruder::open_intruder_photo(priv, rest);
            return 0;
        case 1:
            (void)crypto::open_journal_private(text, fuzz::master_key());
            return 0;
        case 2: {
            test::UnlockedApp& app = open_vault();
            fuzz::write_file(app.state->data_dir / intruder::kPendingPhotosFile, text);
            (void)intruder::import_intruder_photos(app.app);
            std::error_code ec;
            for (auto it = fs::directory_iterator(app.blobs(), ec); !ec && it != fs::directory_iterator();
                 it.increment(ec))
                fs::remove(it->path(), ec);
            return 0;
        }
        case 3: {
            const fs::path dir = fuzz::fresh_folder("pubs");
            fuzz::write_file(dir / vault::kJournalPubsFile, rest);
            (void)vault::journal_recipients(vault::load_journal_pubs(dir));
            return 0;
        }
    }
    return 0;
}
