#pragma once
// "photo_policy.json": when a failed attempt takes an intruder photo, kept
// outside the vault so the locked program can decide. Each half owns one
// slot, so either vault can switch its own photo off; a photo is due when
// any slot asks for it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "vault/features.hpp"

namespace qm::intruder {

inline constexpr const char* kPhotoPolicyFile = "photo_policy.json";
// Both slots at their longest take some 115 bytes.
inline constexpr std::size_t kPhotoPolicyFileMaxBytes = 1024;

struct PhotoPolicy {
    bool enabled = false;
    std::uint32_t after = 3;  // a photo at every after-th consecutive failure
    bool legal = false;       // the legal notice was accepted
    bool operator==(const PhotoPolicy&) const = default;
};

// Slot 0 for half 0, slot 1 for any other; empty until that half saves.
struct PhotoPolicies {
    std::array<std::optional<PhotoPolicy>, 2> slots;
    bool operator==(const PhotoPolicies&) const = default;
};

// Never fails: anything unreadable stands for no slot saved. A file holding
// one policy object (no slots) applies to both halves.
PhotoPolicies load_photo_policy(const std::filesystem::path& data_dir);

// Replaces the half's slot by its feature settings, keeping the slot's count
// while the photo is off; the other slot is written back as read. Errors are ignored.
void save_photo_policy(const std::filesystem::path& data_dir, int half, const vault::FeatureSettings& features);

std::string serialize_photo_policy(const PhotoPolicies& p);

// Whether the `failures`-th consecutive failure takes a photo.
bool photo_due(const PhotoPolicies& p, std::uint32_t failures);

}  // namespace qm::intruder
