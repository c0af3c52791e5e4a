/*
 * Builds the otpauth address of a base32 secret and draws any text as a QR code in SVG. Each
 * module is scaled to a whole number of pixels so that the image side, quiet zone included,
 * reaches at least kQrMinSide.
 */
#include "totp/qr.hpp"

#include <fmt/format.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/os_error.hpp"

namespace qm::totp {

SecretString otpauth_uri(std::string_view secret_base32) {
    std::string uri = "otpauth://totp/Quillmere:Quillmere?secret=";
    uri.append(secret_base32);
    uri.append("&issuer=Quillmere&algorithm=SHA1&digits=6&period=30");
    return SecretString::take(uri);
}

std::size_t qr_module_pixels(std::size_t modules) {
    const std::size_t cells = modules + 2 * kQrQuietZone;
    // This is a ceiling division. For n = 25, cells = 33 and (220 + 32) / 33 = 7, giving a side of
    // 231 pixels.
    return std::max<std::size_t>(1, (kQrMinSide + cells - 1) / cells);
}

Result<std::string, std::string> qr_svg(std::string_view text) {
    const std::string input(text);
    // errno is cleared so that a failure which sets none reports EINVAL rather than a stale value.
    errno = 0;
    std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
        QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!qr) return Err<std::string>{os_error_text(errno ? errno : EINVAL)};
    const std::size_t n = static_cast<std::size_t>(qr->width);
    const std::size_t u = qr_module_pixels(n);
    const std::size_t side = u * (n + 2 * kQrQuietZone);

    std::string path;
    for (std::size_t row = 0; row < n; ++row)
        for (std::size_t col = 0; col < n; ++col) {
            // Each dark module adds one closed u-by-u square to the path. With u = 7, the module
            // at row 0, column 0 becomes "M28 28h7v7H28V28z".
            if (!(qr->data[row * n + col] & 1)) continue;  // bit 0: dark module
            const std::size_t x = (col + kQrQuietZone) * u, y = (row + kQrQuietZone) * u;
            path += fmt::format("M{} {}h{}v{}H{}V{}z", x, y, u, u, x, y);
        }
    return fmt::format(
        "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" "
        "viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">"
        "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"#ffffff\"/>"
        "<path fill=\"#0F1115\" d=\"{1}\"/></svg>\n",
        side, path);
}

}  // namespace qm::totp
