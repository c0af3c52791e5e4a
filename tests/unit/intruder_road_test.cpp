// The intruder photo through the whole core: switched on in the feature
// settings, taken at a failed unlock while locked, and in the vault's store
// and journal once the owner unlocks; switched off, none is taken.
#include <gtest/gtest.h>

#include <cstdlib>

#include "intruder/photo.hpp"
#include "intruder/queue.hpp"
#include "platform/camera.hpp"
#include "support/core_fixture.hpp"
#include "support/file_text.hpp"

namespace qm::intruder {
namespace {

namespace fs = std::filesystem;

class IntruderRoad : public test::CoreFixture {
protected:
    void TearDown() override { ::unsetenv(platform::kMockCameraVariable); }

    fs::path queue() const { return dir / "data" / kPendingPhotosFile; }
    void photo_setting(bool on) {
        auto saved = call("set_features", {{"settings",
                                             {{"intruderPhotoEnabled", on},
                                              {"intruderPhotoAfter", 2},
                                              {"intruderPhotoLegalOk", on}}}});
        ASSERT_TRUE(saved.ok()) << saved.error();
    }
    void two_failures_while_locked() {
        ASSERT_TRUE(call("lock").ok());
        for (int i = 0; i < 2; ++i) EXPECT_FALSE(call("unlock", {{"password", kWrongPassword}}).ok());
        wait_for_intruder_photos();
    }
};

TEST_F(IntruderRoad, TakenWhileLockedStoredAtTheNextUnlock) {
    create_vault();
    photo_setting(true);
    ::setenv(platform::kMockCameraVariable, "", 1);  // four bytes, short as they are

    two_failures_while_locked();
    EXPECT_EQ(queue_lines(test::file_text(queue())).size(), 1u);
    ASSERT_TRUE(call("unlock", {{"password", kVaultPassword}}).ok());
    EXPECT_EQ(test::file_text(queue()), "");
    std::vector<std::string> photos;
    for (const auto& e : journal())
        if (e.method == "photo") photos.push_back(e.detail);
    ASSERT_EQ(photos.size(), 1u);
    const std::string name = photos[0].substr(photos[0].find('(') + 1, 40);
    EXPECT_TRUE(fs::exists(dir / "local" / "blobs" / name)) << photos[0];

    photo_setting(false);
    two_failures_while_locked();
    EXPECT_EQ(test::file_text(queue()), "");
}

}  // namespace
}  // namespace qm::intruder
