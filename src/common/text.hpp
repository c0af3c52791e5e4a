#pragma once
// Unicode white space (the White_Space property) in UTF-8 text.
#include <string_view>

namespace qm {

// `s` without white space at either end. Invalid UTF-8 stops the trim there.
std::string_view trim_unicode_space(std::string_view s);

// True when any character of `s` is white space.
bool has_unicode_space(std::string_view s);

// Well-formed UTF-8: no overlong form, surrogate or value past U+10FFFF.
bool is_utf8(std::string_view s);

}  // namespace qm
