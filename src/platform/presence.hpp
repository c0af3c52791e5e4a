#pragma once
// User-presence consent: the operating system asks the person at the machine
// to confirm who they are (the biometric prompt's counterpart). On Linux the
// desktop shell asks for the account's password and checks it through PAM.
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace qm::platform {

// Raw availability, in the values of the consent verifier it stands in for.
enum class PresenceAvailability : int {
    Available = 0,
    DeviceNotPresent = 1,
    NotConfiguredForUser = 2,
    DisabledByPolicy = 3,
    DeviceBusy = 4,
};

// Raw result of one prompt.
enum class PresenceResult : int {
    Verified = 0,
    DeviceNotPresent = 1,
    NotConfiguredForUser = 2,
    DisabledByPolicy = 3,
    DeviceBusy = 4,
    RetriesExhausted = 5,
    Canceled = 6,
};

// How many account passwords one prompt takes before it ends refused.
inline constexpr int kPresenceTries = 3;

// A native window the prompt is shown over (modal to it), when there is one.
using WindowHandle = std::uintptr_t;

class PresencePrompt {
public:
    virtual ~PresencePrompt() = default;
    // The raw value, or the text of what stopped the check (taken as unavailable).
    virtual Result<int, std::string> check_availability() = 0;
    // Shows the prompt and blocks until it ends: the raw result, or the full
    // French text of what stopped it. Called from a blocking worker with no
    // core lock held.
    virtual Result<int, std::string> request_verification(std::optional<WindowHandle> parent,
                                                          const std::string& caption) = 0;
};

}  // namespace qm::platform
