/*
 * Parses, reads and writes the pending-photo queue. A line counts as a photo only if its blob is
 * padded standard Base64 whose decoded length lies between the seal overhead and the largest
 * sealed picture. The compact form the capture writes is matched by hand, and any other text
 * starting with '{' goes through the JSON parser. read_photo_queue reads only a regular file, at
 * most the last bound's worth of bytes, keeping the newest 40 good lines and setting `dropped`
 * whenever anything was skipped, so the caller knows to rewrite. Its stamp and queue_stamp both
 * record device, inode, size and modification time, so a later comparison shows whether the file
 * was replaced.
 */
#include "intruder/queue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <deque>
#include <limits>

namespace qm::intruder {

namespace {

bool base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard Base64 with padding, of as many bytes as a sealed picture may have.
bool sealed_photo_size(std::string_view b64) {
    // Padded Base64 always comes in groups of four characters.
    if (b64.empty() || b64.size() % 4 != 0) return false;
    std::size_t pad = 0;
    while (pad < 2 && b64[b64.size() - 1 - pad] == '=') ++pad;
    for (std::size_t i = 0; i < b64.size() - pad; ++i)
        if (!base64_char(b64[i])) return false;
    // For example, 100 characters ending in one '=' decode to 100 / 4 * 3 - 1 = 74 bytes, enough
    // to pass the 72-byte minimum.
    const std::size_t bytes = b64.size() / 4 * 3 - pad;
    return bytes >= kSealedPhotoOverhead && bytes <= kMaxSealedPhotoBytes;
}

// The line exactly as the capture writes it: {"blob":"…","ts":N} or {"blob":"…"}.
std::optional<PhotoLine> compact_line(std::string_view line) {
    constexpr std::string_view head = R"({"blob":")";
    // Only this exact text matches; other spacing or key order falls through to the JSON parse.
    if (!line.starts_with(head)) return std::nullopt;
    line.remove_prefix(head.size());
    // Base64 holds no quote, so the first quote ends the blob.
    const auto quote = line.find('"');
    if (quote == std::string_view::npos) return std::nullopt;
    PhotoLine out;
    const std::string_view blob = line.substr(0, quote);
    std::string_view rest = line.substr(quote + 1);
    if (rest != "}") {
        constexpr std::string_view ts = R"(,"ts":)";
        if (!rest.starts_with(ts) || !rest.ends_with("}")) return std::nullopt;
        const std::string_view digits = rest.substr(ts.size(), rest.size() - ts.size() - 1);
        const bool negative = digits.starts_with('-');
        const std::string_view magnitude = digits.substr(negative ? 1 : 0);
        // Twenty digits is one more than the largest int64 has, so a slightly too large value
        // still reaches from_chars and is kept with ts 0.
        if (magnitude.empty() || magnitude.size() > 20) return std::nullopt;
        for (char c : magnitude)
            if (c < '0' || c > '9') return std::nullopt;
        // A number with leading zeros is left to the JSON parse.
        if (magnitude.size() > 1 && magnitude.front() == '0') return std::nullopt;
        const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), out.ts);
        // For example, 99999999999999999999 is out of range and the line is kept with ts 0.
        if (err != std::errc() || end != digits.data() + digits.size()) out.ts = 0;  // does not fit
    }
    if (!sealed_photo_size(blob)) return std::nullopt;
    out.blob = std::string(blob);
    return out;
}

// Only whole numbers are read; an unsigned value above the int64 maximum, a fraction or a string
// gives 0.
std::int64_t json_ts(const nlohmann::json& v) {
    auto it = v.find("ts");
    if (it == v.end()) return 0;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u)
                                                                                         : 0;
    }
    return it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// Reads the open queue from `fd`: only the last `max` bytes of a longer file.
QueueRead read_lines(int fd, const struct stat& st) {
    QueueRead out;
    out.exists = true;
    std::deque<std::string> kept;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    bool skipping = false;  // inside a line too long, or cut by the start of what is read
    // The read then starts `from` bytes in, and the byte just before it decides whether the first
    // line is whole.
    if (size > kMaxPendingPhotosFileBytes) {
        out.dropped = true;
        const auto from = static_cast<off_t>(size - kMaxPendingPhotosFileBytes);
        char before = 0;
        // Unless a line begins right there, the first one read is a cut one.
        skipping = ::pread(fd, &before, 1, from - 1) != 1 || before != '\n';
        if (::lseek(fd, from, SEEK_SET) < 0) return out;
    }
    // The deque never holds more than 40 lines: each good line past that pushes out the oldest.
    const auto take = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || !read_photo_line(line)) {
            out.dropped = true;
            return;
        }
        kept.emplace_back(line);
        if (kept.size() > kMaxPendingPhotos) {
            kept.pop_front();
            out.dropped = true;
        }
    };
    std::string line;
    std::string buf(1 << 20, '\0');
    std::uint64_t total = 0;
    bool ended_with_break = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // What could not be read is not rewritten from half of it.
            out.lines.clear();
            out.dropped = false;
            out.exists = false;
            return out;
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // A file that grows while it is read is read no further than its bound.
        if (total > kMaxPendingPhotosFileBytes + buf.size()) break;
        std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const auto nl = chunk.find('\n');
            // With no break left, the whole rest of the chunk is the piece.
            const std::string_view piece = chunk.substr(0, nl);
            if (!skipping) {
                // An overlong line is abandoned as it is read, so memory holds at most one line's
                // bound; the rest up to its break is skipped.
                if (line.size() + piece.size() > kMaxPendingPhotoLineBytes) {
                    line.clear();
                    skipping = true;
                    out.dropped = true;
                } else {
                    line.append(piece);
                }
            }
            // The line goes on in the next read.
            if (nl == std::string_view::npos) {
                ended_with_break = false;
                break;
            }
            if (!skipping) take(line);
            line.clear();
            // Each break starts a fresh line, even after a skipped one.
            skipping = false;
            ended_with_break = true;
            chunk.remove_prefix(nl + 1);
        }
    }
    if (!ended_with_break && !skipping) {
        take(line);
        // The rewrite then gives the line its break.
        out.dropped = true;  // a last line without its break
    }
    out.lines.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    return out;
}

}  // namespace

std::mutex& photo_queue_lock() {
    static std::mutex m;
    return m;
}

std::optional<PhotoLine> read_photo_line(std::string_view line) {
    // Checked before any parsing.
    if (line.size() > kMaxPendingPhotoLineBytes) return std::nullopt;
    // When the compact match fails, including on a bad blob size, the JSON parse is tried.
    if (auto compact = compact_line(line)) return compact;
    if (!line.starts_with('{')) return std::nullopt;
    // Parsed without exceptions: invalid text yields a discarded value, which is not an object.
    const nlohmann::json v = nlohmann::json::parse(line, nullptr, false);
    if (!v.is_object()) return std::nullopt;
    auto blob = v.find("blob");
    if (blob == v.end() || !blob->is_string()) return std::nullopt;
    const std::string& text = blob->get_ref<const std::string&>();
    if (!sealed_photo_size(text)) return std::nullopt;
    return PhotoLine{text, json_ts(v)};
}

std::optional<QueueStamp> queue_stamp(const std::filesystem::path& data_dir) {
    struct stat st {};
    // lstat stamps a link itself rather than its target.
    if (::lstat((data_dir / kPendingPhotosFile).c_str(), &st) != 0) return std::nullopt;
    return QueueStamp{st.st_dev, st.st_ino, st.st_size,
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

QueueRead read_photo_queue(const std::filesystem::path& data_dir) {
    const auto path = data_dir / kPendingPhotosFile;
    // O_NONBLOCK keeps a FIFO at this name from blocking the open; O_NOFOLLOW makes a symbolic
    // link fail to open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    // A link, a pipe or a folder in its place reads as no queue, and is left alone.
    if (fd < 0) return {};
    struct stat st {};
    QueueRead out;
    // Anything but a regular file leaves the default result: no lines, `exists` false, no stamp.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        out = read_lines(fd, st);
        // The stamp comes from the same fstat as the read, so it names the file whose lines were
        // read.
        out.stamp = QueueStamp{st.st_dev, st.st_ino, st.st_size,
                               static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    }
    ::close(fd);
    return out;
}

std::vector<std::string> queue_lines(std::string_view text) {
    std::vector<std::string> lines;
    // For example, "a\r\n\nb" gives "a" and "b".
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
    std::size_t size = 0;
    // Summed first so the text is allocated once.
    for (const auto& l : lines) size += l.size() + 1;
    text.reserve(size);
    for (const auto& l : lines) {
        text += l;
        text += '\n';
    }
    return text;
}

}  // namespace qm::intruder
