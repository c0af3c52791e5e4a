/*
 * Decides whether a file being packed is a recovery-key document, in three ways: a name starting
 * with the prefix (ASCII letters folded), a marker found anywhere in its bytes, or the SHA-256 of
 * its whole content equal to one of the given hex digests. The last two apply only to files no
 * larger than the store's limit. Each piece is given to feed in order, then matched is asked after
 * the last one.
 */
#include "ops/recovery_scan.hpp"

#include <algorithm>
#include <cstring>

#include "store/recovery_doc.hpp"

namespace qm::ops {

namespace {
constexpr std::string_view kPrefix = store::kRecoveryDocPrefix;
constexpr std::string_view kMarker = store::kRecoveryDocMarker;
constexpr std::uint64_t kMaxSize = store::kRecoveryDocMaxBytes;
}  // namespace

bool has_recovery_name(std::string_view name) {
    // ASCII capitals are folded to lowercase before the compare, so "ABC…" matches a stored prefix
    // "abc".
    if (name.size() < kPrefix.size()) return false;
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kPrefix[i]) return false;
    }
    return true;
}

RecoveryScan::RecoveryScan(std::uint64_t size, std::span<const std::string> digests)
    : active_(size <= kMaxSize), digests_(digests) {}

void RecoveryScan::feed(std::span<const std::uint8_t> bytes) {
    if (!active_ || bytes.empty()) return;
    // The hash goes on even after a marker is found; it is only computed when there are digests to
    // compare.
    if (!digests_.empty()) sha_.update(bytes);
    if (marker_) return;
    std::string_view piece(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The marker may straddle two pieces: look at the end of the last one too.
    std::string joint = tail_;
    joint.append(piece.substr(0, std::min(piece.size(), kMarker.size() - 1)));
    if (joint.find(kMarker) != std::string::npos ||
        ::memmem(piece.data(), piece.size(), kMarker.data(), kMarker.size()) != nullptr) {
        marker_ = true;
        return;
    }
    // Short pieces are appended and trimmed so the tail can span several pieces: keep 4, tail
    // "abcd", piece "ef" gives "cdef".
    std::size_t keep = kMarker.size() - 1;
    if (piece.size() >= keep) {
        tail_.assign(piece.substr(piece.size() - keep));
    } else {
        tail_.append(piece);
        if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
    }
}

bool RecoveryScan::matched() {
    if (!active_) return false;
    if (marker_) return true;
    if (digests_.empty()) return false;
    // This finishes the running hash, so matched comes after the last feed.
    auto d = sha_.finish();
    auto hex = crypto::hex_lower(d);
    return std::find(digests_.begin(), digests_.end(), hex) != digests_.end();
}

}  // namespace qm::ops
