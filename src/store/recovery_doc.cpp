#include "store/recovery_doc.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "crypto/encoding.hpp"

namespace qm::store {
namespace {

bool named_like_document(const std::filesystem::path& path) {
    // "folder/" names the folder itself.
    std::string name = (path.has_filename() ? path : path.parent_path()).filename().string();
    if (name.empty()) return false;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.starts_with(kRecoveryDocPrefix);
}

// The whole content of a regular file of at most the limit; nullopt for
// anything else. Opened without following a link and without blocking, and
// checked again on the descriptor, so a FIFO or a swapped-in link is never read.
std::optional<std::vector<std::uint8_t>> read_small_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kRecoveryDocMaxBytes))
        return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> content;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (ok) {
        std::uint8_t buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        content.insert(content.end(), buf, buf + n);
        if (content.size() > kRecoveryDocMaxBytes) ok = false;  // grew since lstat
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return content;
}

}  // namespace

bool is_recovery_document(const std::filesystem::path& path, std::span<const std::string> digests) {
    if (named_like_document(path)) return true;
    const auto content = read_small_regular_file(path);
    if (!content) return false;
    if (!digests.empty()) {
        const std::string digest = crypto::sha256_hex(*content);
        if (std::find(digests.begin(), digests.end(), digest) != digests.end()) return true;
    }
    const std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
    return text.find(kRecoveryDocMarker) != std::string_view::npos;
}

}  // namespace qm::store
