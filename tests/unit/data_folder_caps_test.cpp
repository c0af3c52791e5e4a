// Every file of the data folder is read with a cap on its size; the largest
// file its writer makes must stay within it, or the program would refuse
// its own file.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "disguise/appearance.hpp"
#include "intruder/policy.hpp"
#include "store/user_bound.hpp"
#include "support/fake_user_key_store.hpp"
#include "vault/features.hpp"
#include "vault/throttle.hpp"

namespace qm {
namespace {

std::string largest_device_key_text() {
    test::ScopedUserKeyStore dp;
    const std::vector<std::uint8_t> key(32, 0xFF);
    auto text = store::bind_to_user(key);
    EXPECT_TRUE(text.ok());
    return text.ok() ? *text + "\r\n" : std::string();
}

// Extreme counters and a hundred notes of the longest detail, every byte of
// which JSON escapes at its longest.
vault::Throttle largest_throttle() {
    vault::Throttle t{std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::uint32_t>::max(), {}};
    for (std::size_t i = 0; i < vault::kMaxPendingNotes; ++i)
        vault::add_pending_note(t, std::numeric_limits<std::int64_t>::min(), std::string(vault::kMaxNoteBytes, '\x01'));
    return t;
}

TEST(DataFolderCaps, TheLargestFileWrittenIsWithinItsReadersCap) {
    constexpr auto kMax32 = std::numeric_limits<std::uint32_t>::max();
    intruder::PhotoPolicies policies;
    policies.slots = {intruder::PhotoPolicy{false, kMax32, false}, intruder::PhotoPolicy{false, kMax32, false}};
    vault::Disguise disguise;
    disguise.enabled = disguise.hide_taskbar = disguise.neutral_context_menu = true;
    disguise.preset = "calculator";  // the longest preset name

    const struct {
        const char* file;
        std::string largest;
        std::size_t cap;
    } rows[] = {
        {"photo_policy.json", intruder::serialize_photo_policy(policies), intruder::kPhotoPolicyFileMaxBytes},
        {"appearance.json", vault::serialize_disguise_pretty(disguise), disguise::kAppearanceFileMaxBytes},
        {"device.qmd", largest_device_key_text(), store::kDeviceKeyFileMaxBytes},
        {"throttle.json", vault::serialize_throttle(largest_throttle()), vault::kThrottleFileMaxBytes},
    };
    for (const auto& row : rows) {
        ASSERT_FALSE(row.largest.empty()) << row.file;
        EXPECT_LE(row.largest.size(), row.cap) << row.file;
    }
    EXPECT_EQ(vault::read_throttle_text(vault::serialize_throttle(largest_throttle())), largest_throttle());
}

}  // namespace
}  // namespace qm
