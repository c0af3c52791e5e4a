#pragma once
// What an authenticator application scans at enrolment: the otpauth address
// of the secret, drawn as a QR code in SVG.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace qm::totp {

// Smallest side of the image in pixels; modules are whole pixels.
inline constexpr std::size_t kQrMinSide = 220;
inline constexpr std::size_t kQrQuietZone = 4;

// "otpauth://totp/Quillmere:Quillmere?secret=…&issuer=Quillmere&algorithm=SHA1&digits=6&period=30"
SecretString otpauth_uri(std::string_view secret_base32);

// The pixel size u of one module for n modules per side: the smallest whole
// number with u * (n + 8) >= 220.
std::size_t qr_module_pixels(std::size_t modules);

// Level M, smallest version that holds `text`, 4-module quiet zone; the
// encoder's error text when it fails.
Result<std::string, std::string> qr_svg(std::string_view text);

}  // namespace qm::totp
