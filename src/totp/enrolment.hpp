#pragma once
// Enrolling the open vault in the TOTP step and the step itself. Each
// operation answers its JSON result or one French error text.
#include <string_view>

#include "common/secret.hpp"
#include "app/event_sink.hpp"

namespace qm::lib {
class App;
}

namespace qm::totp {

// A new secret held until confirmed: its text, the otpauth address and the QR code.
lib::CommandResult totp_setup(lib::App& app);
// Forgets the secret of an enrolment not yet confirmed.
lib::CommandResult totp_setup_cancel(lib::App& app);
// {"enabled", "backupLeft"} of whatever configuration the session holds.
lib::CommandResult totp_status(lib::App& app);
// Confirms the pending secret with a first code; answers the ten backup codes.
lib::CommandResult totp_enable(lib::App& app, std::string_view code);
// Switches TOTP off after the master password and a live code (no backup code).
lib::CommandResult totp_disable(lib::App& app, std::string_view code, SecretString password);
// The TOTP step of an unlock: a live code or an unused backup code.
lib::CommandResult unlock_totp(lib::App& app, std::string_view code);

}  // namespace qm::totp
