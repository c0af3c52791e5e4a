#include "intruder/import.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <future>
#include <system_error>
#include <limits>
#include <vector>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "common/test_point.hpp"
#include "crypto/encoding.hpp"
#include "crypto/journal_box.hpp"
#include "crypto/seal.hpp"
#include "intruder/photo.hpp"
#include "intruder/queue.hpp"
#include "store/atomic.hpp"
#include "store/journal.hpp"

namespace qm::intruder {

namespace {

// Threads that open and store queued pictures side by side.
constexpr std::size_t kImportWorkers = 4;

struct Opened {
    std::size_t index = 0;  // among the lines read
    std::int64_t ts = 0;
    SecretBytes jpeg;
};

// The picture of a line this key opens; nothing for any other line, which stays queued.
std::optional<Opened> open_line(const Key32& priv, const std::string& line, std::size_t index) {
    auto photo = read_photo_line(line);
    if (!photo) return std::nullopt;
    auto record = crypto::base64_decode(photo->blob);
    if (!record) return std::nullopt;
    auto jpeg = open_intruder_photo(priv, *record);
    sodium_memzero(record->data(), record->size());
    if (!jpeg) return std::nullopt;
    return Opened{index, photo->ts, std::move(jpeg).value()};
}

// The picture sealed under a fresh file key, itself sealed under the master key.
std::vector<std::uint8_t> sealed_picture(const Key32& master, std::span<const std::uint8_t> jpeg) {
    const Key32 file_key = crypto::random_key();
    std::vector<std::uint8_t> content = crypto::seal(master, file_key.span(), kLabelPhotoKey);
    const auto body = crypto::seal(file_key, jpeg, kLabelPhotoJpeg);
    content.insert(content.end(), body.begin(), body.end());
    return content;
}

// The queue less the stored lines and whatever did not read as a photo. A
// capture may have added lines since it was read: then it is read again
// and one copy of each stored line goes.
void rewrite_queue(const std::filesystem::path& data_dir, const QueueRead& read, const std::vector<bool>& stored) {
    std::lock_guard lk(photo_queue_lock());
    std::vector<std::string> lines;
    if (read.stamp && queue_stamp(data_dir) == read.stamp) {
        for (std::size_t i = 0; i < read.lines.size(); ++i)
            if (!stored[i]) lines.push_back(read.lines[i]);
    } else {
        lines = read_photo_queue(data_dir).lines;
        for (std::size_t i = 0; i < read.lines.size(); ++i) {
            if (!stored[i]) continue;
            auto it = std::find(lines.begin(), lines.end(), read.lines[i]);
            if (it != lines.end()) lines.erase(it);
        }
    }
    (void)store::write_atomic(data_dir / kPendingPhotosFile, queue_text(lines));
}

}  // namespace

Result<SecretBytes, crypto::CryptoError> open_intruder_photo(const Key32& journal_private,
                                                             std::span<const std::uint8_t> record) {
    if (record.size() < crypto::kJournalBoxOverhead) return Err(crypto::CryptoError::meta());
    auto opened = crypto::open_journal_box(journal_private, crypto::x25519_public(journal_private), record,
                                           kLabelIntruderPhoto);
    if (!opened) return Err(crypto::CryptoError::auth());
    return opened;
}

Result<nlohmann::ordered_json, std::string> import_intruder_photos(app::App& app) {
    app::AppState& st = app.state();
    auto open = app::require_unlocked(st);
    if (!open) return Err{std::move(open).error()};
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();

    // The main lock only for the copy: a lock or a panic never waits on the queue.
    std::string wrapped;
    {
        auto guard = st.session.lock();
        const app::Session& s = *guard;
        if (!s.config) return Err<std::string>{"Aucun coffre."};
        if (!s.config->log_priv_wrapped) return answer;
        if (s.epoch != open->epoch) return Err<std::string>{std::string(app::kVaultLockedFirstText)};
        wrapped = *s.config->log_priv_wrapped;
    }
    auto priv = crypto::open_journal_private(wrapped, open->key);
    if (!priv) return Err{priv.error().text()};

    QueueRead read;
    {
        std::lock_guard lk(photo_queue_lock());
        read = read_photo_queue(st.data_dir);
    }
    if (!read.exists) return answer;
    test_point::reach("intruder-import.opening");
    // Each line is opened, sealed again and written on its own: a few at
    // once, so a full queue does not hold the unlock up.
    struct Stored {
        std::string name;
        std::int64_t ts = 0;
    };
    std::vector<std::optional<Stored>> placed(read.lines.size());
    std::error_code ec;
    if (!read.lines.empty()) std::filesystem::create_directories(st.store.blobs_dir, ec);
    const auto work = [&](std::size_t first, std::size_t step) {
        for (std::size_t i = first; i < read.lines.size(); i += step) {
            auto p = open_line(*priv, read.lines[i], i);
            if (!p) continue;
            // A lock in the middle ends the import: the rest waits for the next unlock.
            if (!app::require_unlocked_in(st, open->epoch)) return;
            std::string name = crypto::new_id() + ".jpg";
            // Only a picture safely on disk may leave the queue or be claimed by the journal.
            if (!store::write_atomic(st.store.blobs_dir / name, sealed_picture(open->key, p->jpeg)).ok()) continue;
            placed[i] = Stored{std::move(name), p->ts};
        }
    };
    const std::size_t workers = std::min<std::size_t>(kImportWorkers, read.lines.size());
    std::vector<std::future<void>> running;
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            running.push_back(std::async(std::launch::async, work, w, workers));
        } catch (const std::system_error&) {
            break;
        }
    }
    const std::size_t step = running.size() + 1;
    // Without the threads asked for, this one takes the lines they would have had.
    if (step < workers) {
        for (std::size_t w = step; w < workers; ++w) work(w, workers);
    }
    work(0, workers);
    for (auto& f : running) f.get();

    std::vector<bool> stored(read.lines.size(), false);
    std::vector<store::Entry> entries;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (!placed[i]) continue;
        nlohmann::ordered_json element = nlohmann::ordered_json::object();
        element["blob"] = placed[i]->name;
        element["ts"] = placed[i]->ts;
        answer.push_back(std::move(element));
        entries.push_back(
            {placed[i]->ts, "security", fmt::format("Photo d'intrus enregistrée ({})", placed[i]->name), "photo"});
        stored[i] = true;
    }
    if (read.dropped || !entries.empty()) rewrite_queue(st.data_dir, read, stored);
    if (!entries.empty()) {
        if (auto still = app::require_unlocked_in(st, open->epoch))
            (void)store::journal_append(st.store, still->half, still->key, entries, app.clock());
    }
    return answer;
}

}  // namespace qm::intruder
