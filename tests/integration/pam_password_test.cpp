// The PAM check of the presence prompt against service files of our own
// (pam_exec hands the password the conversation gave to a small script), so
// that neither a real account nor the system's services are involved.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/linux/pam_password.hpp"
#include "support/temp_dir.hpp"

namespace qm::platform {
namespace {

class PamCheckTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string confdir = (dir / "pam.d").string();

    void SetUp() override {
        std::filesystem::create_directories(confdir);
        const auto script = dir / "check.sh";
        // pam_exec writes the password followed by a NUL byte.
        std::ofstream(script) << "#!/bin/sh\n[ \"$(tr -d '\\000')\" = 'Bon-Mot-7' ]\n";
        chmod(script.c_str(), 0700);
        // A script that fails is a system error for pam_exec; pam_deny then
        // answers as a password check does.
        service("checked", "auth [success=done default=ignore] pam_exec.so expose_authtok quiet " +
                               script.string() + "\nauth requisite pam_deny.so\naccount required pam_permit.so\n");
        service("account-refused", "auth required pam_permit.so\naccount required pam_deny.so\n");
        service("broken", "auth required pam_no_such_module.so\naccount required pam_permit.so\n");
    }
    void service(const std::string& name, const std::string& text) {
        std::ofstream(std::filesystem::path(confdir) / name) << text;
    }
    PamCheck check(const std::string& svc, std::string_view password) {
        return check_account_password(svc, current_user_name(), password, confdir.c_str());
    }
};

TEST_F(PamCheckTest, VerdictsOfThePasswordAndTheAccount) {
    ASSERT_FALSE(current_user_name().empty());
    struct Case {
        const char* name;
        const char* service;
        const char* password;
        PamVerdict verdict;
    } cases[] = {
        {"right password", "checked", "Bon-Mot-7", PamVerdict::Verified},
        {"wrong password", "checked", "Bon-Mot-8", PamVerdict::Refused},
        {"empty password", "checked", "", PamVerdict::Refused},
        {"account refused", "account-refused", "Bon-Mot-7", PamVerdict::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.service, c.password).verdict, c.verdict);
    }
}

TEST_F(PamCheckTest, AStackThatCannotRunIsAFailureSaidInFrench) {
    const PamCheck r = check("broken", "Bon-Mot-7");
    EXPECT_EQ(r.verdict, PamVerdict::Failed);
    // PAM's own text would be English under most locales.
    EXPECT_TRUE(r.message.starts_with(
        "le service d'authentification PAM « broken » n'a pas pu vérifier le mot de passe (code "))
        << r.message;
}

TEST(PamService, LoginIsThere) { EXPECT_TRUE(pam_service_present(kPamService)); }

}  // namespace
}  // namespace qm::platform
