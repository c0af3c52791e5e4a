#pragma once
// Intruder photos: taken after failed attempts while every vault may be
// locked, sealed at once to each published journal key, queued in
// "pending_photos.bin" (one line per key, oldest first) and moved into the
// vault whose key opens them at its next unlock.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/error.hpp"
#include "platform/camera.hpp"

namespace qm::lib {
class App;
}

namespace qm::features {

inline constexpr const char* kPendingPhotosFile = "pending_photos.bin";
inline constexpr std::size_t kMaxPendingPhotos = 40;
// The longest line: {"blob":"<Base64 of the sealed record>","ts":<int64>}
// and its line break; the record is the largest picture the camera hands
// over and 72 bytes of sealing.
inline constexpr std::size_t kMaxPendingPhotoLineBytes =
    std::string_view(R"({"blob":"","ts":})").size() + 4 * ((platform::kMaxPictureBytes + 72 + 2) / 3) + 19 + 1;
inline constexpr std::size_t kMaxPendingPhotosFileBytes = kMaxPendingPhotos * kMaxPendingPhotoLineBytes;
inline constexpr std::string_view kLabelIntruderPhoto = "quillmere:intruder-photo:v1";
inline constexpr std::string_view kLabelPhotoKey = "quillmere:intruder:key";
inline constexpr std::string_view kLabelPhotoJpeg = "quillmere:intruder:jpeg";

// Every rewrite of the queue, by a capture or an import. A leaf: nothing
// else is locked while it is held.
std::mutex& photo_queue_lock();

// Seals `jpeg` to every published journal key and appends one line per key,
// keeping the newest 40. With no key published, or a picture larger than
// any the camera hands over, the picture is dropped.
void queue_intruder_photo(const std::filesystem::path& data_dir, std::span<const std::uint8_t> jpeg,
                          std::int64_t ts);

// Takes and queues one picture on the blocking pool, so the failed attempt's
// answer never waits for the camera. Skipped while another capture runs.
void start_intruder_photo(lib::App& app);

// Returns once no capture started here is still running.
void wait_for_intruder_photos();

// The picture of one queued record, for the holder of the journal private key.
Result<SecretBytes, crypto::CryptoError> open_intruder_photo(const Key32& journal_private,
                                                             std::span<const std::uint8_t> record);

// Stores every queued picture this vault's key opens in the blob store,
// sealed under the master key, notes each in the journal and takes its line
// off the queue; a picture that cannot be stored stays queued. Answers
// [{"blob": "<id>.jpg", "ts": …}] or a French error text.
Result<nlohmann::ordered_json, std::string> import_intruder_photos(lib::App& app);

}  // namespace qm::features
