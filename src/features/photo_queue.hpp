#pragma once
// The text of "pending_photos.bin", shared by the capture and the import.
// Callers hold photo_queue_lock() around a read and the rewrite that follows.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::features {

// Nothing when the file is missing, unreadable or not UTF-8.
std::optional<std::string> read_queue(const std::filesystem::path& data_dir);

// Lines cut at "\n", a "\r" before it removed, empty ones dropped.
std::vector<std::string> queue_lines(std::string_view text);

// Each line ended by "\n".
std::string queue_text(const std::vector<std::string>& lines);

}  // namespace qm::features
