// Runs against a real Secret Service: tests/ctest/secret_service.cmake starts
// a private session bus with an unlocked gnome-keyring and sets
// QM_REAL_SECRET_SERVICE. Without it (plain discovery) the tests skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "crypto/encoding.hpp"
#include "platform/linux/secret_service_protection.hpp"
#include "store/dpapi.hpp"
#include "support/temp_dir.hpp"

namespace qm::platform {
namespace {

class SecretService : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("QM_REAL_SECRET_SERVICE")) GTEST_SKIP() << "needs the private keyring session";
    }
};

TEST_F(SecretService, BlobRoundTripsAndOutlivesTheProcessCache) {
    const std::vector<std::uint8_t> secret{7, 0, 255, 42};
    auto first = make_secret_service_protection();
    auto blob = first->protect(secret);
    ASSERT_TRUE(blob.ok()) << blob.error();
    auto back = first->unprotect(*blob);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(std::vector<std::uint8_t>(back->begin(), back->end()), secret);

    // A fresh store has no cached key: the key comes from the keyring.
    auto second = make_secret_service_protection();
    auto again = second->unprotect(*blob);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(std::vector<std::uint8_t>(again->begin(), again->end()), secret);

    auto altered = *blob;
    altered[altered.size() / 2] ^= 0x40;
    EXPECT_FALSE(second->unprotect(altered).ok());
}

TEST_F(SecretService, DeviceKeyThroughTheRealService) {
    install_data_protection(make_secret_service_protection());
    test::TempDir dir;
    store::set_device_key_folder(dir.path());
    auto key = store::device_key();
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key->size(), 32u);
    store::clear_device_key_cache();
    install_data_protection(make_secret_service_protection());
    auto reread = store::device_key();
    ASSERT_TRUE(reread.ok()) << reread.error();
    EXPECT_EQ(*reread, *key);
    store::forget_device_key_folder();
    install_data_protection(nullptr);
}

}  // namespace
}  // namespace qm::platform
