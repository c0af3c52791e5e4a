/*
 * Fills caller buffers from libsodium's generator after initialising the library once per process;
 * if initialisation fails, a message goes to stderr and the process aborts.
 */
#include "platform/random.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qm::platform {

void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) {
            std::fputs("quillmere: libsodium could not be initialised\n", stderr);
            std::abort();
        }
    });
}

void random_bytes(std::span<std::uint8_t> out) { random_bytes(out.data(), out.size()); }

void random_bytes(void* out, std::size_t n) {
    ensure_sodium();
    randombytes_buf(out, n);
}

}  // namespace qm::platform
