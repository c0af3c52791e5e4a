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
    install_user_key_store(make_secret_service_key_store());
    auto text = store::dpapi_protect(secret);
    ASSERT_TRUE(text.ok()) << text.error();
    auto back = store::dpapi_unprotect(*text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(std::vector<std::uint8_t>(back->begin(), back->end()), secret);

    // A fresh store has no cached key: the key comes from the keyring.
    install_user_key_store(make_secret_service_key_store());
    auto again = store::dpapi_unprotect(*text);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(std::vector<std::uint8_t>(again->begin(), again->end()), secret);

    auto altered = *crypto::base64_decode(*text);
    altered[altered.size() / 2] ^= 0x40;
    EXPECT_FALSE(store::dpapi_unprotect(crypto::base64_encode(altered)).ok());
    install_user_key_store(nullptr);
}

TEST_F(SecretService, DeviceKeyThroughTheRealService) {
    install_user_key_store(make_secret_service_key_store());
    test::TempDir dir;
    store::set_device_key_folder(dir.path());
    auto key = store::device_key();
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key->size(), 32u);
    store::clear_device_key_cache();
    install_user_key_store(make_secret_service_key_store());
    auto reread = store::device_key();
    ASSERT_TRUE(reread.ok()) << reread.error();
    EXPECT_EQ(*reread, *key);
    store::forget_device_key_folder();
    install_user_key_store(nullptr);
}

}  // namespace
}  // namespace qm::platform
