// Opening with the desktop's default application, on a desktop that has none:
// every XDG folder points into an empty temp folder, so GIO finds no handler
// and nothing is ever launched. Each test runs in its own process
// (gtest_discover_tests), so GIO reads these variables afresh.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "shell/file_manager.hpp"
#include "support/temp_dir.hpp"

namespace qm::shell {
namespace {

class NoDefaultApp : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* var : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
            setenv(var, empty_.path().c_str(), 1);
        }
        std::ofstream(file_) << "bytes";
    }
    test::TempDir empty_;
    test::TempDir work_;
    std::string file_ = (work_ / "copie.qmtest").string();
};

TEST_F(NoDefaultApp, FailureIsOurFrenchSentenceWithTheReasonInFrench) {
    struct Case {
        std::string uri;
        std::string what;
    };
    for (const Case& c : {Case{file_uri(file_), "cet élément"}, Case{file_uri(work_.path().string()), "le dossier"}}) {
        auto opened = open_with_default_app(c.uri, c.what);
        ASSERT_FALSE(opened) << c.uri;
        const std::string text = opened.error();
        // GIO says "No application is registered as handling this file".
        EXPECT_EQ(text, "Impossible d'ouvrir " + c.what +
                            " avec l'application par défaut du système. Détail : aucune application n'est associée à "
                            "ce type.");
    }
}

TEST_F(NoDefaultApp, FolderOfTheFileManagerNamesTheFolder) {
    auto opened = GioFileManager().open_folder(work_.path().string());
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("Impossible d'ouvrir le dossier « " + work_.path().string() + " »"))
        << opened.error();
}

}  // namespace
}  // namespace qm::shell
