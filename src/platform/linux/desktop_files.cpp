/*
 * Escapes text for desktop entries and writes files by temporary-and-rename, so the target holds
 * either its old or its new content.
 */
#include "platform/linux/desktop_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/os_error.hpp"

namespace qm::platform {

namespace {

// Reads errno when called, so it must run before any later system call can change it.
std::string os_error(std::string_view what) { return std::string(what) + " : " + os_error_text(errno); }

}  // namespace

std::string desktop_exec_argument(std::string_view arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        // Each escape is applied twice, once inside the quotes and once as a string value: a"b
        // becomes "a\\"b", and one backslash becomes four.
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '\\') quoted += "\\\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

std::string desktop_string(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == ' ' && i == 0) out += "\\s";
        else out += c;
    }
    return out;
}

Status replace_file(const std::filesystem::path& path, std::string_view text, mode_t mode) {
    std::error_code ec;
    const auto dir = path.parent_path();
    std::filesystem::create_directories(dir, ec);
    // Formatted, not joined: GCC 12 warns of overlapping copies in "." + name (-Wrestrict).
    std::string tmpl = (dir / fmt::format(".{}.XXXXXX", path.filename().string())).string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return Err_text(os_error("écriture de " + path.string() + " impossible"));
    // The mode is set on the descriptor because mkostemp creates the file as 0600.
    bool ok = ::fchmod(fd, mode) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) done += static_cast<std::size_t>(w);
    }
    ok = ok && ::fsync(fd) == 0;
    // close runs even after a failed write, so the descriptor is always closed.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok) {
        // The error text is taken before unlink, which could change errno.
        auto why = os_error("écriture de " + path.string() + " impossible");
        ::unlink(tmpl.c_str());
        return Err(std::move(why));
    }
    // Flushing the folder makes the rename itself durable; a failure here is not reported.
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace qm::platform
