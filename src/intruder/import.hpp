#pragma once
// The queued intruder photos a vault's journal key opens, moved into that
// vault at its unlock.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/error.hpp"

namespace qm::app {
class App;
}

namespace qm::intruder {

inline constexpr std::string_view kLabelPhotoKey = "quillmere:intruder:key";
inline constexpr std::string_view kLabelPhotoJpeg = "quillmere:intruder:jpeg";

// The picture of one queued record, for the holder of the journal private key.
Result<SecretBytes, crypto::CryptoError> open_intruder_photo(const Key32& journal_private,
                                                             std::span<const std::uint8_t> record);

// Stores every queued picture this vault's key opens in the blob store,
// sealed under the master key, notes each in the journal and takes its line
// off the queue; a picture that cannot be stored stays queued, and a line
// that does not read as a photo at all is dropped. The main lock is held
// only for a copy: a lock in the middle stops the import and leaves the rest
// queued. Answers [{"blob": "<id>.jpg", "ts": …}] or a French error text.
Result<nlohmann::ordered_json, std::string> import_intruder_photos(app::App& app);

}  // namespace qm::intruder
