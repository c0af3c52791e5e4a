#pragma once
// "pending_photos.bin": one line per sealed picture and journal key, oldest
// first, shared by the capture and the import. Callers hold
// photo_queue_lock() around a read and the rewrite that follows.
//
// The queue holds no more than the camera can have put there: 40 lines, each
// a picture the camera may hand over, sealed. Anything else in the file is
// dropped at the next read, so junk never costs a second unlock.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/camera.hpp"

namespace qm::intruder {

inline constexpr const char* kPendingPhotosFile = "pending_photos.bin";
inline constexpr std::size_t kMaxPendingPhotos = 40;
// Ephemeral key, nonce and tag around the picture.
inline constexpr std::size_t kSealedPhotoOverhead = 72;
inline constexpr std::size_t kMaxSealedPhotoBytes = platform::kMaxPictureBytes + kSealedPhotoOverhead;
// The longest line: {"blob":"<Base64 of the sealed record>","ts":<int64>}
// and its line break.
inline constexpr std::size_t kMaxPendingPhotoLineBytes =
    std::string_view(R"({"blob":"","ts":})").size() + 4 * ((kMaxSealedPhotoBytes + 2) / 3) + 20 + 1;
inline constexpr std::size_t kMaxPendingPhotosFileBytes = kMaxPendingPhotos * kMaxPendingPhotoLineBytes;

// Every rewrite of the queue, by a capture or an import. A leaf: nothing
// else is locked while it is held.
std::mutex& photo_queue_lock();

// What one line says, when it reads as a photo: a JSON object whose "blob" is
// standard Base64 of a record the size of a sealed picture; "ts" is 0 when
// missing or out of range.
struct PhotoLine {
    std::string blob;
    std::int64_t ts = 0;
};
std::optional<PhotoLine> read_photo_line(std::string_view line);

// Which file a read saw: any rewrite makes a new one.
struct QueueStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const QueueStamp&) const = default;
};
std::optional<QueueStamp> queue_stamp(const std::filesystem::path& data_dir);

struct QueueRead {
    bool exists = false;
    std::vector<std::string> lines;  // those that read as a photo, the newest 40, in order
    bool dropped = false;            // anything else was there: the file wants rewriting
    std::optional<QueueStamp> stamp;
};

// Reads the file as it is, never more than the newest lines it may hold and
// one line at a time, without waiting on whatever stands in its place.
QueueRead read_photo_queue(const std::filesystem::path& data_dir);

// Lines cut at "\n", a "\r" before it removed, empty ones dropped.
std::vector<std::string> queue_lines(std::string_view text);

// Each line ended by "\n".
std::string queue_text(const std::vector<std::string>& lines);

}  // namespace qm::intruder
