#pragma once
// "pending_photos.bin": one line per sealed picture and journal key, oldest
// first, shared by the capture and the import. Callers hold
// photo_queue_lock() around a read and the rewrite that follows.
#include <cstddef>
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
// The longest line: {"blob":"<Base64 of the sealed record>","ts":<int64>}
// and its line break; the record is the largest picture the camera hands
// over and 72 bytes of sealing.
inline constexpr std::size_t kMaxPendingPhotoLineBytes =
    std::string_view(R"({"blob":"","ts":})").size() + 4 * ((platform::kMaxPictureBytes + 72 + 2) / 3) + 19 + 1;
inline constexpr std::size_t kMaxPendingPhotosFileBytes = kMaxPendingPhotos * kMaxPendingPhotoLineBytes;

// Every rewrite of the queue, by a capture or an import. A leaf: nothing
// else is locked while it is held.
std::mutex& photo_queue_lock();

// Nothing when the file is missing, unreadable or not UTF-8.
std::optional<std::string> read_queue(const std::filesystem::path& data_dir);

// Lines cut at "\n", a "\r" before it removed, empty ones dropped.
std::vector<std::string> queue_lines(std::string_view text);

// Each line ended by "\n".
std::string queue_text(const std::vector<std::string>& lines);

}  // namespace qm::intruder
