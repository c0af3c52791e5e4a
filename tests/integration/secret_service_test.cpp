// Runs against a real Secret Service: tests/ctest/secret_service.cmake starts
// a private session bus with an unlocked gnome-keyring and sets
// QM_REAL_SECRET_SERVICE. Without it (plain discovery) the tests skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "crypto/encoding.hpp"
#include "invoke_process.hpp"
#include "platform/linux/secret_service_key_store.hpp"
#include "store/user_bound.hpp"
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
    auto text = store::bind_to_user(secret);
    ASSERT_TRUE(text.ok()) << text.error();
    auto back = store::open_user_bound(*text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(std::vector<std::uint8_t>(back->begin(), back->end()), secret);

    // A fresh store has no cached key: the key comes from the keyring.
    install_user_key_store(make_secret_service_key_store());
    auto again = store::open_user_bound(*text);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(std::vector<std::uint8_t>(again->begin(), again->end()), secret);

    auto altered = *crypto::base64_decode(*text);
    altered[altered.size() / 2] ^= 0x40;
    EXPECT_FALSE(store::open_user_bound(crypto::base64_encode(altered)).ok());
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

// The PIN as the desktop program keeps it: set in one run of the headless
// host, it still opens the vault in the next, through the keyring's key.
TEST_F(SecretService, PinSetInOneRunUnlocksTheNext) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "run");
    const std::map<std::string, std::string> env{{"APPDATA", (dir / "roaming").string()},
                                                 {"LOCALAPPDATA", (dir / "local").string()},
                                                 {"XDG_RUNTIME_DIR", (dir / "run").string()}};
    auto value = [](const nlohmann::json& answer) {
        EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
        return answer.value("value", nlohmann::json());
    };
    {
        test::InvokeProcess p(env);
        auto key = value(p.request("setup_begin", {{"password", "Orange-Vélo-42!"}}));
        value(p.request("setup_confirm", {{"recovery", key}}));
        auto set = value(p.request("pin_set", {{"pin", "482913"}}));
        EXPECT_TRUE(set.value("pinEnabled", false));
        EXPECT_EQ(p.finish(), 0);
    }
    test::InvokeProcess p(env);
    EXPECT_EQ(p.request("unlock_pin", {{"pin", "582039"}}).value("error", ""),
              "Code PIN refusé. Saisissez votre mot de passe.");
    auto st = value(p.request("unlock_pin", {{"pin", "482913"}}));
    EXPECT_TRUE(st.value("unlocked", false)) << st.dump();
    EXPECT_EQ(p.finish(), 0);
}

// No keyring at all (the session bus cannot be reached): the PIN's texts say
// so in French, never in GLib's English words.
TEST(NoKeyring, ProtectionFailsWithAFrenchReason) {
    test::TempDir dir;
    const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = before ? before : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    install_user_key_store(make_secret_service_key_store());
    const std::string reason = "le trousseau de session (Secret Service) ne répond pas.";
    EXPECT_EQ(store::bind_to_user(std::vector<std::uint8_t>{1, 2, 3}).error(),
              "Protection liée à votre compte impossible : " + reason);
    std::vector<std::uint8_t> sealed{'Q', 'M', 'D', 'P'};
    sealed.resize(64);
    const std::string blob = crypto::base64_encode(sealed);
    EXPECT_EQ(store::open_user_bound(blob).error(), "Lecture des données liées à votre compte impossible : " + reason);
    install_user_key_store(nullptr);
    if (before)
        setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace qm::platform
