#pragma once
// The operating system's random generator. libsodium's randombytes_buf reads
// getrandom(2) and aborts the process if it cannot: the program never goes on
// without randomness.
#include <cstddef>
#include <cstdint>
#include <span>

namespace qm::platform {

void random_bytes(std::span<std::uint8_t> out);
void random_bytes(void* out, std::size_t n);

// Initialises libsodium once; safe to call from any thread.
void ensure_sodium();

}  // namespace qm::platform
