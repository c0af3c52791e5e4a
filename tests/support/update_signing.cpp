/*
 * Makes Ed25519 keys, minisign-style public key lines and signatures at test time, plus a
 * thread-safe HTTP client double that answers from per-address tables and records every request.
 */
#include "support/update_signing.hpp"

#include <sodium.h>

#include <algorithm>
#include <fstream>

#include "crypto/encoding.hpp"
#include "platform/random.hpp"

namespace qm::test {

SigningKey::SigningKey() {
    platform::ensure_sodium();
    crypto_sign_keypair(pk_.data(), sk_.data());
    platform::random_bytes(id_);
}

SigningKey::SigningKey(const std::array<std::uint8_t, 32>& seed) {
    platform::ensure_sodium();
    crypto_sign_seed_keypair(pk_.data(), sk_.data(), seed.data());
    // The key id is the first 8 bytes of the public key, so one seed always gives the same id.
    std::copy_n(pk_.begin(), id_.size(), id_.begin());
}

std::string SigningKey::public_line() const {
    // "Ed", then the 8-byte id and the 32-byte public key: 42 bytes before base64.
    std::vector<std::uint8_t> raw{'E', 'd'};
    raw.insert(raw.end(), id_.begin(), id_.end());
    raw.insert(raw.end(), pk_.begin(), pk_.end());
    return crypto::base64_encode(raw);
}

std::string SigningKey::sign(std::string_view bytes, std::string_view trusted_comment) const {
    std::array<std::uint8_t, 64> digest{};
    // BLAKE2b with a 64-byte output and no key; the signature covers this digest, not the bytes
    // themselves.
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), nullptr, 0);
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk_.data());
    // "ED" marks a pre-hashed signature: "ED", then the 8-byte id and the 64-byte signature, 74
    // bytes in all.
    std::vector<std::uint8_t> line{'E', 'D'};
    line.insert(line.end(), id_.begin(), id_.end());
    line.insert(line.end(), sig.begin(), sig.end());

    // The global signature covers the signature followed by the trusted comment, which binds the
    // comment to it.
    std::vector<std::uint8_t> global_input(sig.begin(), sig.end());
    global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(), sk_.data());

    return "untrusted comment: signature from a test key\n" + crypto::base64_encode(line) + "\ntrusted comment: " +
           std::string(trusted_comment) + "\n" + crypto::base64_encode(global) + "\n";
}

void FakeHttp::serve(std::string url, long status, std::string body) {
    std::lock_guard lock(mutex_);
    // Dropping any failure set for this address makes the last call for it win; fail does the same
    // in turn.
    failures_.erase(url);
    answers_[std::move(url)] = {status, std::move(body)};
}

void FakeHttp::fail(std::string url, std::string text) {
    std::lock_guard lock(mutex_);
    answers_.erase(url);
    failures_[std::move(url)] = std::move(text);
}

Result<platform::HttpResponse, std::string> FakeHttp::get(const platform::HttpRequest& request) {
    std::lock_guard lock(mutex_);
    // Every request is recorded, including those that fail.
    requests_.push_back(request);
    // A failure set for the address takes precedence over the table; an unknown address fails as
    // an unresolvable host.
    if (auto f = failures_.find(request.url); f != failures_.end()) return Err_text(f->second);
    auto it = answers_.find(request.url);
    if (it == answers_.end()) return Err_text("Could not resolve host");
    platform::HttpResponse response{it->second.first, {}};
    if (request.save_to.empty()) {
        response.body = it->second.second;
    } else {
        std::ofstream(request.save_to, std::ios::binary) << it->second.second;
    }
    return response;
}

std::vector<platform::HttpRequest> FakeHttp::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace qm::test
