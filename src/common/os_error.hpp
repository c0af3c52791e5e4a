#pragma once
// The one French text of an operating-system error (an errno value), for
// every sentence the user reads: the system's own messages are English.
// The errors a user meets and can act on get words; any other keeps its
// number and symbolic name, enough to look it up.
#include <string>
#include <system_error>

namespace qm {

// "espace disque insuffisant", "fichier ou dossier introuvable", …;
// otherwise "erreur du système n° 26 (ETXTBSY)".
std::string os_error_text(int err);

// The same for an error code of the system or generic category; another
// category's own message otherwise.
std::string os_error_text(const std::error_code& ec);

}  // namespace qm
