#include "platform/linux/pam_password.hpp"

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace qm::platform {
namespace {

struct Conversation {
    std::string_view password;
    std::string user;
};

char* copy_reply(std::string_view s) {
    char* out = static_cast<char*>(std::calloc(s.size() + 1, 1));
    if (out) std::memcpy(out, s.data(), s.size());
    return out;
}

// PAM frees each reply with free(); the password copy is overwritten there by
// Linux-PAM before it is released.
int converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    auto* conv = static_cast<Conversation*>(data);
    auto* replies = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!replies) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF: replies[i].resp = copy_reply(conv->password); break;
            case PAM_PROMPT_ECHO_ON: replies[i].resp = copy_reply(conv->user); break;
            default: break;  // information and error texts need no answer
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

// PAM's own texts follow its translations, English under most locales: the
// reason is ours, with PAM's code for whoever reads the system's logs.
std::string failure_text(const std::string& service, int rc) {
    return "le service d'authentification PAM « " + service + " » n'a pas pu vérifier le mot de passe (code " +
           std::to_string(rc) + ").";
}

bool refused(int rc) {
    return rc == PAM_AUTH_ERR || rc == PAM_USER_UNKNOWN || rc == PAM_MAXTRIES || rc == PAM_PERM_DENIED ||
           rc == PAM_CRED_INSUFFICIENT || rc == PAM_ACCT_EXPIRED;
}

}  // namespace

std::string current_user_name() {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return {};
    return found->pw_name;
}

PamCheck check_account_password(const std::string& service, const std::string& user, std::string_view password,
                                const char* confdir) {
    Conversation conv{password, user};
    const pam_conv pc{converse, &conv};
    pam_handle_t* handle = nullptr;
    int rc = pam_start_confdir(service.c_str(), user.c_str(), &pc, confdir, &handle);
    if (rc != PAM_SUCCESS) return {PamVerdict::Failed, failure_text(service, rc)};
    rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // A password that is right but due for a change still proves who is there.
    if (rc == PAM_SUCCESS) {
        const int acct = pam_acct_mgmt(handle, PAM_SILENT);
        if (acct != PAM_SUCCESS && acct != PAM_NEW_AUTHTOK_REQD) rc = acct;
    }
    PamCheck out;
    if (rc == PAM_SUCCESS)
        out.verdict = PamVerdict::Verified;
    else if (refused(rc))
        out.verdict = PamVerdict::Refused;
    else
        out = {PamVerdict::Failed, failure_text(service, rc)};
    pam_end(handle, rc);
    return out;
}

bool pam_service_present(const std::string& service) {
    std::error_code ec;
    for (const char* dir : {"/etc/pam.d/", "/usr/lib/pam.d/"})
        if (std::filesystem::exists(std::string(dir) + service, ec)) return true;
    return false;
}

}  // namespace qm::platform
