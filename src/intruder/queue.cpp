#include "intruder/queue.hpp"

#include "common/file.hpp"
#include "common/text.hpp"

namespace qm::intruder {

std::mutex& photo_queue_lock() {
    static std::mutex m;
    return m;
}

std::optional<std::string> read_queue(const std::filesystem::path& data_dir) {
    auto text = read_whole_file(data_dir / kPendingPhotosFile, kMaxPendingPhotosFileBytes);
    if (!text || !is_utf8(*text)) return std::nullopt;
    return text;
}

std::vector<std::string> queue_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string queue_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

}  // namespace qm::intruder
