/*
 * Derives a 32-byte key with Argon2id after checking the cost parameters and the salt. A single
 * lane with a salt of libsodium's salt size goes through crypto_pwhash. Every other case goes
 * through libargon2 with all requested lanes and at most eight threads, so the result depends only
 * on the parameters. Failures come back as lower-case English text.
 */
#include "crypto/kdf.hpp"

#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <thread>

#include "platform/random.hpp"

namespace qm::crypto {

namespace {

constexpr std::uint32_t kMaxLanes = 0xFFFFFF;  // 2^24 - 1

// A null library message becomes "unknown error"; otherwise only the first letter is lowered.
std::string lower_first(const char* text) {
    std::string s = text ? text : "unknown error";
    if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

}  // namespace

// libargon2 with every lane of the parameters; threads only change speed.
Result<Key32, std::string> detail::derive_key_libargon2(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                                         const KdfParams& p) {
    Key32 out;
    // hardware_concurrency may report 0, so at least one thread is assumed.
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out.size());
    // libargon2 takes a non-const pointer but does not write through it
    // unless ARGON2_FLAG_CLEAR_PASSWORD is set.
    ctx.pwd = const_cast<std::uint8_t*>(secret.data());
    ctx.pwdlen = static_cast<std::uint32_t>(secret.size());
    ctx.salt = const_cast<std::uint8_t*>(salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.t_cost = p.t;
    ctx.m_cost = p.m_kib;
    ctx.lanes = p.p;
    // Threads never exceed the lanes or eight: p = 4 on 16 cores gives 4 threads, p = 16 gives 8.
    ctx.threads = std::min<std::uint32_t>(p.p, std::min(hw, 8u));
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    // These checks catch sizes that the 32-bit casts above would have cut short.
    if (secret.size() > ARGON2_MAX_PWD_LENGTH) return Err(std::string("password is too long"));
    if (salt.size() > ARGON2_MAX_SALT_LENGTH) return Err(std::string("salt is too long"));
    const int rc = argon2_ctx(&ctx, Argon2_id);
    if (rc != ARGON2_OK) return Err(lower_first(argon2_error_message(rc)));
    return out;
}

Result<Key32, std::string> derive_key(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                                      const KdfParams& params) {
    // Memory must be at least 8 KiB per lane, so p = 2 needs m_kib of 16. p is not bounded yet, so
    // the product is taken in 64 bits; p = 0x20000000 would make 8 * p wrap to 0 in 32 bits.
    if (params.m_kib < 8 || std::uint64_t{params.m_kib} < 8ull * params.p)
        return Err(std::string("memory cost is too small"));
    if (params.t == 0) return Err(std::string("time cost is too small"));
    if (params.p == 0) return Err(std::string("not enough threads"));
    if (params.p > kMaxLanes) return Err(std::string("too many threads"));
    if (salt.size() < 8) return Err(std::string("salt is too short"));

    // crypto_pwhash only covers one lane and exactly crypto_pwhash_SALTBYTES of salt.
    if (params.p != 1 || salt.size() != crypto_pwhash_SALTBYTES) return detail::derive_key_libargon2(secret, salt, params);

    // The store's case: libsodium's optimised single-lane Argon2id.
    platform::ensure_sodium();
    Key32 out;
    // An empty secret may come with a null pointer, which libsodium declares
    // it never takes.
    static const char kNothing = 0;
    const char* passwd = secret.empty() ? &kNothing : reinterpret_cast<const char*>(secret.data());
    // Cleared so that only an errno set by crypto_pwhash picks the memory message.
    errno = 0;
    if (crypto_pwhash(out.data(), out.size(), passwd, secret.size(),
                      salt.data(), params.t, static_cast<std::size_t>(params.m_kib) * 1024u,
                      crypto_pwhash_ALG_ARGON2ID13) != 0)
        return Err(std::string(errno == ENOMEM ? "memory allocation error" : "argon2 failure"));
    return out;
}

}  // namespace qm::crypto
