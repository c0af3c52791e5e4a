// check_update and install_update with a scripted network, a recording
// installer and a key made at test time.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/app_state.hpp"
#include "commands/cmd_update.hpp"
#include "support/unlocked_app.hpp"
#include "support/update_signing.hpp"
#include "updater/updater.hpp"

namespace qm::commands {
namespace {

using nlohmann::json;

// The manifest address handed to the app by built_in; announce serves the manifest here and the
// package at kPackageUrl.
constexpr const char* kBuiltIn = "https://updates.norvel.example/v1/quillmere/updater/latest.json";
constexpr const char* kPackageUrl = "https://updates.norvel.example/quillmere-0.9.0";

// Reads the package's bytes at install time and keeps them, so a test can check exactly which
// bytes were handed over after the downloaded file is gone.
class RecordingInstaller final : public platform::Installer {
public:
    Status install(const std::filesystem::path& package) override {
        std::ifstream in(package, std::ios::binary);
        received.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return {};
    }
    std::vector<std::string> received;
};

class RecordingLifecycle final : public app::LifecycleSeam {
public:
    // Counts restarts; only a completed install should add one.
    void restart() override { ++restarts; }
    int restarts = 0;
};

// Each test builds its own UnlockedApp over these shared fakes; `key` is made when the fixture is
// built, so every signature comes from it.
struct UpdateFixture : ::testing::Test {
    test::SigningKey key;
    const std::string package = "\x7f" "ELF 0.9.0";
    std::shared_ptr<test::FakeHttp> http = std::make_shared<test::FakeHttp>();
    std::shared_ptr<RecordingInstaller> installer = std::make_shared<RecordingInstaller>();
    std::shared_ptr<RecordingLifecycle> lifecycle = std::make_shared<RecordingLifecycle>();

    app::HostSeams seams() {
        app::HostSeams s;
        s.http = http;
        s.installer = installer;
        s.lifecycle = lifecycle;
        return s;
    }
    // Gives the app 0.8.0 as its running version, plus an updater block holding the built-in
    // address and the given public key.
    static app::BuiltIn built_in(json pubkey) {
        app::BuiltIn b;
        b.version = "0.8.0";
        b.updater = {{"endpoints", {kBuiltIn}}, {"pubkey", std::move(pubkey)}, {"windows", {{"installMode", "passive"}}}};
        return b;
    }
    // Serves a manifest for `version` whose signature covers the package bytes together with
    // "version:" and the version, then serves those bytes at kPackageUrl.
    void announce(const std::string& version, const std::string& package_bytes) {
        http->serve(kBuiltIn, 200,
                    json{{"version", version},
                         {"url", kPackageUrl},
                         {"signature", key.sign(package_bytes, "version:" + version)}}
                        .dump());
        http->serve(kPackageUrl, 200, package_bytes);
    }
};

TEST_F(UpdateFixture, WithoutARealKeyNothingIsAskedOfTheNetwork) {
    // The placeholder key, an empty string and null all count as unconfigured: the check answers
    // not configured and install answers null.
    for (json pubkey : {json(updater::kPubkeyPlaceholder), json(""), json(nullptr)}) {
        test::UnlockedApp t(seams(), built_in(pubkey));
        // A valid address in the settings still makes no request without a real key.
        t.state->session.lock()->config->settings.update_endpoint = "https://mine.example/latest.json";
        auto r = t.call(cmd_check_update, json::object());
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->dump(),
                  R"({"configured":false,"available":false,"current":"0.8.0","version":null,"notes":null,)"
                  R"("error":"Mises à jour non configurées : clé de signature à définir (voir UPDATES.md)."})")
            << pubkey;
        EXPECT_EQ(t.call(cmd_install_update, json::object())->dump(), "null");
    }
    EXPECT_TRUE(http->requests().empty());
    EXPECT_TRUE(installer->received.empty());
    EXPECT_EQ(lifecycle->restarts, 0);
}

// With a real key and no address in the settings, the built-in address is asked once, with a 20 s
// timeout.
TEST_F(UpdateFixture, TheBuiltInAddressIsAskedUnlessTheSettingsNameAnother) {
    test::UnlockedApp t(seams(), built_in(key.public_line()));
    announce("0.9.0", package);
    auto r = t.call(cmd_check_update, json::object());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->dump(), R"({"configured":true,"available":true,"current":"0.8.0","version":"0.9.0",)"
                         R"("notes":null,"error":null})");
    ASSERT_EQ(http->requests().size(), 1u);
    EXPECT_EQ(http->requests()[0].url, kBuiltIn);
    EXPECT_EQ(http->requests()[0].timeout, std::chrono::seconds(20));

    // Once locked, the address of the settings copy kept at the lock.
    t.lock();
    // Once locked, the check reads the settings cache; the test fills that cache from the vault's
    // settings and then changes the address in it.
    t.state->session.lock()->settings_cache = t.vault.config.settings;
    t.state->session.lock()->settings_cache->update_endpoint = "https://mine.example/m.json";
    // A network failure becomes the answer's error field, while configured stays true.
    http->fail("https://mine.example/m.json", "Could not connect to server");
    r = t.call(cmd_check_update, json::object());
    EXPECT_EQ(r->dump(), R"({"configured":true,"available":false,"current":"0.8.0","version":null,)"
                         R"("notes":null,"error":"Vérification impossible : Could not connect to server"})");
    EXPECT_EQ(http->requests().back().url, "https://mine.example/m.json");
}

// An http address stored in the settings fails the https rule; it is neither used nor replaced by
// the built-in address, so the check reports no address.
TEST_F(UpdateFixture, AStoredAddressThatBreaksTheRuleIsNotUsed) {
    test::UnlockedApp t(seams(), built_in(key.public_line()));
    t.state->session.lock()->config->settings.update_endpoint = "http://mine.example/m.json";
    EXPECT_EQ(t.call(cmd_check_update, json::object())->dump(),
              R"({"configured":false,"available":false,"current":"0.8.0","version":null,"notes":null,)"
              R"("error":"Adresse du manifeste de mise à jour non définie."})");
    EXPECT_TRUE(http->requests().empty());
}

TEST_F(UpdateFixture, TheRunningVersionIsNoUpdate) {
    test::UnlockedApp t(seams(), built_in(key.public_line()));
    announce("0.8.0", package);
    EXPECT_EQ(t.call(cmd_check_update, json::object())->dump(),
              R"({"configured":true,"available":false,"current":"0.8.0","version":null,"notes":null,"error":null})");
    EXPECT_EQ(t.call(cmd_install_update, json::object())->dump(), "null");
    EXPECT_EQ(http->requests().size(), 2u) << "two manifest checks, no download";
    EXPECT_TRUE(installer->received.empty());
    EXPECT_EQ(lifecycle->restarts, 0);
}

// The package is downloaded into the app's temporary work folder, checked, handed to the
// installer, deleted, and then the app restarts once.
TEST_F(UpdateFixture, InstallHandsOverOnlyAVerifiedPackageThenRestarts) {
    test::UnlockedApp t(seams(), built_in(key.public_line()));
    announce("0.9.0", package);
    auto r = t.call(cmd_install_update, json::object());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(installer->received, std::vector<std::string>{package});
    EXPECT_EQ(lifecycle->restarts, 1);
    EXPECT_EQ(http->requests().back().save_to.parent_path(), t.temp_work());
    EXPECT_FALSE(std::filesystem::exists(http->requests().back().save_to)) << "the download goes once installed";

    // The server now hands out other bytes under the same signature.
    http->serve(kPackageUrl, 200, package + " altéré");
    EXPECT_EQ(t.call(cmd_install_update, json::object()).error(), "signature invalide");
    EXPECT_EQ(installer->received.size(), 1u);
    EXPECT_EQ(lifecycle->restarts, 1);
    EXPECT_TRUE(std::filesystem::is_empty(t.temp_work()));
}

// The manifest failure and the download's HTTP 500 reach the caller as the updater's own texts,
// and no restart happens.
TEST_F(UpdateFixture, InstallFailuresAreTheUpdatersTextsUnchanged) {
    test::UnlockedApp t(seams(), built_in(key.public_line()));
    http->fail(kBuiltIn, "Operation timed out after 20000 milliseconds");
    EXPECT_EQ(t.call(cmd_install_update, json::object()).error(), "Operation timed out after 20000 milliseconds");
    announce("0.9.0", package);
    http->serve(kPackageUrl, 500, "");
    EXPECT_EQ(t.call(cmd_install_update, json::object()).error(), "Download request failed with status: 500");
    EXPECT_EQ(lifecycle->restarts, 0);
}

}  // namespace
}  // namespace qm::commands
