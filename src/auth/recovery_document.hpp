#pragma once
// The one-page PDF that carries a recovery key. Written by hand, byte for
// byte the same for the same key and day, so its digest can be recorded and
// recognised later; it carries a fixed marker so it is never locked inside
// the vault it opens.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/secret.hpp"

namespace qm::auth {

inline constexpr const char* kRecoveryDocumentName = "Quillmere-cle-de-recuperation.pdf";

// "dd/mm/yyyy" of a Unix time in UTC; before 1970 counts as 01/01/1970.
std::string document_date(std::int64_t unix_seconds);

// A UTF-8 line as the bytes of a PDF string in WinAnsi encoding, with "(",
// ")" and backslash escaped; characters WinAnsi lacks become "?".
std::string pdf_text(std::string_view utf8);

// The whole document for `key_text`, dated `date`.
SecretBytes recovery_document(std::string_view key_text, std::string_view date);

}  // namespace qm::auth
