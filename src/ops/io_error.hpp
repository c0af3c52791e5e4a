#pragma once
#include <variant>

#include "common/result.hpp"
#include "crypto/error.hpp"
#include "crypto/stream.hpp"

namespace qm::ops {

using crypto::IoError;
using crypto::IoResult;
using crypto::IoStatus;

// CryptoError has no empty state, which Result<void, E> needs.
using CryptoStatus = Result<std::monostate, crypto::CryptoError>;

inline Err<IoError> io_err(int err) { return Err<IoError>{IoError::from_errno(err)}; }

}  // namespace qm::ops
