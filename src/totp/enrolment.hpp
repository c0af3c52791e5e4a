#pragma once
// Enrolling the open vault in the TOTP step and the step itself. Each
// operation answers its JSON result or one French error text.
#include <string_view>

#include "common/secret.hpp"
#include "app/event_sink.hpp"

namespace qm::app {
class App;
}

namespace qm::totp {

// A new secret held until confirmed: its text, the otpauth address and the QR code.
app::CommandResult totp_setup(app::App& app);
// Forgets the secret of an enrolment not yet confirmed.
app::CommandResult totp_setup_cancel(app::App& app);
// {"enabled", "backupLeft"} of whatever configuration the session holds.
app::CommandResult totp_status(app::App& app);
// Confirms the pending secret with a first code; answers the ten backup codes.
app::CommandResult totp_enable(app::App& app, std::string_view code);
// Switches TOTP off after the master password and a live code (no backup code).
app::CommandResult totp_disable(app::App& app, std::string_view code, SecretString password);
// The TOTP step of an unlock: a live code or an unused backup code.
app::CommandResult unlock_totp(app::App& app, std::string_view code);

}  // namespace qm::totp
