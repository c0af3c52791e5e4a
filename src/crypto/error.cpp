/*
 * Turns errno values and error codes into IoError kinds with French system texts, and CryptoError
 * kinds into the French messages shown to the user.
 */
#include "crypto/error.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "common/os_error.hpp"

namespace qm::crypto {

namespace {

IoKind kind_of_errno(int err) {
    // EACCES and EPERM both read as PermissionDenied, and ENOSPC and EDQUOT both as StorageFull.
    // Any other errno reads as Other, with its number still kept in os_code.
    switch (err) {
        case ENOENT: return IoKind::NotFound;
        case EACCES:
        case EPERM: return IoKind::PermissionDenied;
        case EEXIST: return IoKind::AlreadyExists;
        case EINTR: return IoKind::Interrupted;
        case EINVAL: return IoKind::InvalidInput;
        case ENOSPC:
        case EDQUOT: return IoKind::StorageFull;
        default: return IoKind::Other;
    }
}

}  // namespace

IoError IoError::from_errno(int err) { return IoError(kind_of_errno(err), os_error_text(err), err); }

IoError IoError::from(const std::error_code& ec) {
    // Only these categories hold errno numbers; a code of any other category keeps its own
    // message, with kind Other and os_code 0.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return from_errno(ec.value());
    return IoError(IoKind::Other, ec.message());
}

std::string IoError::text() const { return message_; }

IoError auth_failure_io() { return IoError::invalid_data(kAuthFailureText); }

std::string CryptoError::text() const {
    switch (kind_) {
        case Kind::Io: return "Erreur d'entrée/sortie : " + std::get<IoError>(payload_).text();
        case Kind::BadMagic: return "Fichier non reconnu (signature QMRE absente)";
        case Kind::BadVersion:
            // The byte is widened to unsigned so it prints as a number: version 3 reads "…prise en
            // charge : 3".
            return fmt::format("Version de format non prise en charge : {}", unsigned{std::get<std::uint8_t>(payload_)});
        case Kind::Auth: return "Échec d'authentification : clé incorrecte ou fichier altéré";
        case Kind::WrongVault: return "Ce fichier a été sécurisé par un autre coffre Quillmere";
        case Kind::Meta: return "Métadonnées invalides";
        case Kind::Verify: return "La vérification après chiffrement a échoué ; l'original est conservé";
        case Kind::Other: return std::get<std::string>(payload_);
    }
    return {};
}

CryptoError map_io_error(IoError e) {
    // This is a substring test: the marker counts anywhere in an InvalidData message, whatever
    // text surrounds it.
    if (e.kind() == IoKind::InvalidData && e.message().find(kAuthFailureText) != std::string::npos)
        return CryptoError::auth();
    return CryptoError::io(std::move(e));
}

}  // namespace qm::crypto
