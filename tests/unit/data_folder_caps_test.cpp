// Every file of the data folder is read with a cap on its size; the largest
// file its writer makes must stay within it, or the program would refuse
// its own file.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "features/appearance.hpp"
#include "features/photo_policy.hpp"
#include "store/dpapi.hpp"
#include "support/fake_data_protection.hpp"
#include "vault/features.hpp"

namespace qm {
namespace {

std::string largest_device_key_text() {
    test::ScopedDataProtection dp;
    const std::vector<std::uint8_t> key(32, 0xFF);
    auto text = store::dpapi_protect(key);
    EXPECT_TRUE(text.ok());
    return text.ok() ? *text + "\r\n" : std::string();
}

TEST(DataFolderCaps, TheLargestFileWrittenIsWithinItsReadersCap) {
    constexpr auto kMax32 = std::numeric_limits<std::uint32_t>::max();
    features::PhotoPolicies policies;
    policies.slots = {features::PhotoPolicy{false, kMax32, false}, features::PhotoPolicy{false, kMax32, false}};
    vault::Disguise disguise;
    disguise.enabled = disguise.hide_taskbar = disguise.neutral_context_menu = true;
    disguise.preset = "calculator";  // the longest preset name

    const struct {
        const char* file;
        std::string largest;
        std::size_t cap;
    } rows[] = {
        {"photo_policy.json", features::serialize_photo_policy(policies), features::kPhotoPolicyFileMaxBytes},
        {"appearance.json", vault::serialize_disguise_pretty(disguise), features::kAppearanceFileMaxBytes},
        {"device.qmd", largest_device_key_text(), store::kDeviceKeyFileMaxBytes},
    };
    for (const auto& row : rows) {
        ASSERT_FALSE(row.largest.empty()) << row.file;
        EXPECT_LE(row.largest.size(), row.cap) << row.file;
    }
}

}  // namespace
}  // namespace qm
