#include "intruder/import.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "crypto/encoding.hpp"
#include "crypto/journal_box.hpp"
#include "crypto/seal.hpp"
#include "intruder/photo.hpp"
#include "intruder/queue.hpp"
#include "store/atomic.hpp"
#include "store/journal.hpp"

namespace qm::intruder {

namespace {

using nlohmann::json;

struct Opened {
    std::string line;
    std::int64_t ts = 0;
    SecretBytes jpeg;
};

std::int64_t line_ts(const json& v) {
    auto it = v.find("ts");
    if (it == v.end()) return 0;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u)
                                                                                         : 0;
    }
    return it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// The picture of a line this key opens; nothing for any other line, which stays queued.
std::optional<Opened> open_line(const Key32& priv, const std::string& line) {
    const json v = json::parse(line, nullptr, false);
    if (!v.is_object()) return std::nullopt;
    auto blob = v.find("blob");
    if (blob == v.end() || !blob->is_string()) return std::nullopt;
    auto record = crypto::base64_decode(blob->get_ref<const std::string&>());
    if (!record) return std::nullopt;
    auto jpeg = open_intruder_photo(priv, *record);
    if (!jpeg) return std::nullopt;
    return Opened{line, line_ts(v), std::move(jpeg).value()};
}

// The picture sealed under a fresh file key, itself sealed under the master key.
std::vector<std::uint8_t> sealed_picture(const Key32& master, std::span<const std::uint8_t> jpeg) {
    const Key32 file_key = crypto::random_key();
    std::vector<std::uint8_t> content = crypto::seal(master, file_key.span(), kLabelPhotoKey);
    const auto body = crypto::seal(file_key, jpeg, kLabelPhotoJpeg);
    content.insert(content.end(), body.begin(), body.end());
    return content;
}

// The queue as it is now, less one copy of each stored line: a capture may
// have added lines since it was read.
void remove_lines(const std::filesystem::path& data_dir, const std::vector<std::string>& stored) {
    std::lock_guard lk(photo_queue_lock());
    auto text = read_queue(data_dir);
    if (!text) return;
    std::vector<std::string> lines = queue_lines(*text);
    for (const auto& s : stored) {
        auto it = std::find(lines.begin(), lines.end(), s);
        if (it != lines.end()) lines.erase(it);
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

    auto guard = st.session.lock();
    app::Session& s = *guard;
    if (!s.config) return Err<std::string>{"Aucun coffre."};
    if (!s.config->log_priv_wrapped) return answer;
    auto priv = crypto::open_journal_private(*s.config->log_priv_wrapped, open->key);
    if (!priv) return Err{priv.error().text()};

    std::vector<Opened> pictures;
    {
        std::lock_guard lk(photo_queue_lock());
        auto text = read_queue(st.data_dir);
        if (!text) return answer;
        for (const auto& line : queue_lines(*text)) {
            if (auto opened = open_line(*priv, line)) pictures.push_back(std::move(*opened));
        }
    }

    std::vector<std::string> stored;
    std::vector<store::Entry> entries;
    std::error_code ec;
    std::filesystem::create_directories(st.store.blobs_dir, ec);
    for (const auto& p : pictures) {
        const std::string id = crypto::new_id();
        const std::string name = id + ".jpg";
        // Only a picture safely on disk may leave the queue or be claimed by the journal.
        if (!store::write_atomic(st.store.blobs_dir / name, sealed_picture(open->key, p.jpeg))) continue;
        nlohmann::ordered_json element = nlohmann::ordered_json::object();
        element["blob"] = name;
        element["ts"] = p.ts;
        answer.push_back(std::move(element));
        entries.push_back({p.ts, "security", fmt::format("Photo d'intrus enregistrée ({})", name), "photo"});
        stored.push_back(p.line);
    }
    remove_lines(st.data_dir, stored);
    if (!entries.empty()) (void)store::journal_append(st.store, open->half, open->key, entries, app.clock());
    return answer;
}

}  // namespace qm::intruder
