#pragma once
// Checking the password of the account that runs the program through PAM:
// the Linux answer to the presence prompt. The service is "login": every
// Debian-like system has it, and its authentication stack is the system's
// ordinary password check for a local session, so nothing has to be
// installed beside the program.
#include <string>
#include <string_view>

namespace qm::platform {

inline constexpr const char* kPamService = "login";

enum class PamVerdict {
    Verified,
    Refused,  // wrong password, unknown account: the person may try again
    Failed,   // PAM itself could not answer
};

struct PamCheck {
    PamVerdict verdict = PamVerdict::Failed;
    std::string message;  // for a failure, French, to end a sentence
};

// The login name of the real user, or empty when it cannot be found.
std::string current_user_name();

// Authenticates `user` with `password` and checks the account. `confdir`
// names another folder of service files (tests); null for the system's.
PamCheck check_account_password(const std::string& service, const std::string& user, std::string_view password,
                                const char* confdir = nullptr);

// Whether the system has the service's file at all.
bool pam_service_present(const std::string& service);

}  // namespace qm::platform
