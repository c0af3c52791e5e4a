#include "applock/program_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "applock/locked_program.hpp"
#include "crypto/encoding.hpp"

namespace qm::applock {

namespace {
constexpr std::size_t kBlock = 8192;
}

crypto::IoResult<std::string> program_digest(const std::filesystem::path& path) {
    using crypto::IoError;
    // Without waiting: a pipe or a device in a program's place must not hold the reader.
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return Err(IoError::from_errno(errno));
    crypto::FileSource src(fd, kBlock);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Err(IoError::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return Err(IoError::from_errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    crypto::Sha256 digest;
    std::array<std::uint8_t, kBlock> block{};
    for (;;) {
        auto n = src.read(block);
        if (!n) return Err{std::move(n).error()};
        if (*n == 0) break;
        digest.update(std::span(block.data(), *n));
    }
    const crypto::Digest32 d = digest.finish();
    return crypto::hex_lower(d);
}

Result<std::string, std::string> lockable_program_digest(const std::filesystem::path& file,
                                                         const std::optional<std::filesystem::path>& own_program) {
    std::error_code ec;
    // A pipe or a device would never end, or never start, being read.
    if (!std::filesystem::is_regular_file(file, ec)) return Err<std::string>{kNotAProgramFileText};
    auto hash = program_digest(file);
    if (!hash) return Err{hash.error().text()};
    // The guard knows a script by its interpreter's command line: one it
    // could never recognise would be a lock that never holds.
    if (script_cannot_be_recognised(file)) return Err<std::string>{kScriptNotRecognisedText};
    // The same file under any name (a link to it included); a copy elsewhere
    // is another program to the guard, which goes by path and digest.
    if (own_program && std::filesystem::equivalent(file, *own_program, ec)) return Err<std::string>{kOwnProgramText};
    return std::move(*hash);
}

}  // namespace qm::applock
