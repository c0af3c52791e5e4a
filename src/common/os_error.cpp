/*
 * Maps errno values and error codes to French phrases for the user. Common errors get words. Any
 * other errno becomes its number, plus its symbolic name when the C library knows one. The
 * `error_code` overload routes system and generic codes through the errno table and keeps the
 * message of any other category.
 */
#include "common/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace qm {

std::string os_error_text(int err) {
    switch (err) {
        case ENOSPC: return "espace disque insuffisant";
        case EDQUOT: return "quota d'espace disque dépassé";
        case ENOENT: return "fichier ou dossier introuvable";
        case EACCES: return "permission refusée";
        case EPERM: return "opération non permise";
        case EROFS: return "système de fichiers en lecture seule";
        case ENAMETOOLONG: return "nom de fichier trop long";
        case ELOOP: return "trop de liens symboliques à suivre";
        case EEXIST: return "le fichier existe déjà";
        case EIO: return "erreur de lecture ou d'écriture sur le support";
        case EMFILE: return "trop de fichiers ouverts";
        case ENFILE: return "trop de fichiers ouverts sur le système";
        default: break;
    }
    std::string text = "erreur du système n° " + std::to_string(err);
    // `strerrorname_np` is a glibc extension that returns null for an unknown value. Example: 9999
    // gives only "erreur du système n° 9999".
    if (const char* name = ::strerrorname_np(err)) text += std::string(" (") + name + ")";
    return text;
}

std::string os_error_text(const std::error_code& ec) {
    // On POSIX, values of both the system and generic categories are errno numbers, so the same
    // table applies.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

}  // namespace qm
