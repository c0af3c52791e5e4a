#pragma once
// An I/O failure as the user sees it: the system's message followed by
// " (os error N)", or a free text for failures that have no errno.
#include <string>

#include "common/result.hpp"

namespace qm::ops {

struct IoError {
    int code = 0;  // errno; 0 when only the text is known
    std::string message;

    static IoError from_errno(int err);
    static IoError other(std::string text) { return IoError{0, std::move(text)}; }
};

using IoStatus = Result<void, IoError>;

inline Err<IoError> io_err(int err) { return Err<IoError>{IoError::from_errno(err)}; }

}  // namespace qm::ops
