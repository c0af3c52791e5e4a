#include "ops/io_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace qm::ops {

IoError IoError::from_errno(int err) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return IoError{err, fmt::format("{} (os error {})", text, err)};
}

}  // namespace qm::ops
