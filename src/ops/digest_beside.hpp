#pragma once
// A SHA-256 taken on a thread of its own: on a stream of a gigabyte the hash
// costs as much as the cipher and would otherwise hold back the thread that
// encrypts or decrypts. Without a thread to be had it hashes on the caller's.
#include <span>

#include "crypto/encoding.hpp"
#include "crypto/protected_file.hpp"
#include "ops/handoff_sink.hpp"

namespace qm::ops {

class DigestBeside final : public crypto::PlainHasher {
public:
    DigestBeside() : handed_(hash_) {}
    DigestBeside(const DigestBeside&) = delete;
    DigestBeside& operator=(const DigestBeside&) = delete;

    // Copies `bytes`: the caller may reuse or zero them at once.
    void update(std::span<const std::uint8_t> bytes) override { (void)handed_.write(bytes); }
    // The digest of everything given so far; the thread ends.
    crypto::Digest32 finish() override {
        (void)handed_.finish();
        return hash_.sha.finish();
    }

private:
    struct HashSink final : ByteSink {
        IoStatus write(std::span<const std::uint8_t> bytes) override {
            sha.update(bytes);
            return {};
        }
        crypto::Sha256 sha;
    };
    HashSink hash_;  // before handed_, whose thread writes into it
    HandOffSink handed_;
};

}  // namespace qm::ops
