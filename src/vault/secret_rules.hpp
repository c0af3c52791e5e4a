#pragma once
// Checks of the secrets a user types: a new master password, a new PIN, a
// recovery key read back from its text.
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace qm::vault {

inline constexpr std::string_view kPinFormText = "Le code PIN doit contenir exactement 6 chiffres.";
inline constexpr std::string_view kPinTrivialText = "Code PIN trop simple (évitez les suites et répétitions).";
inline constexpr std::string_view kWeakPasswordPrefix = "Mot de passe trop faible : ";

// Succeeds when every rule holds; otherwise the one message that lists every
// failed rule. The text is used exactly as given (no trimming, no folding).
Status check_password_rules(std::string_view password);

// Exactly six ASCII digits, and not a trivial run or repetition.
Status check_pin_rules(std::string_view pin);

using RecoveryKeyBytes = SecretArray<20>;

// The 20 bytes of a typed recovery key (Crockford base32, case-insensitive,
// blanks and dashes ignored), or nothing when the text is unreadable.
std::optional<RecoveryKeyBytes> parse_recovery_key(std::string_view text);

}  // namespace qm::vault
