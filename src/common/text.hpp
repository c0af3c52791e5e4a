#pragma once
// White space in text: Unicode's (the White_Space property) in UTF-8, and
// ASCII's for texts of the program's own making.
#include <string_view>

namespace qm {

// `s` without ASCII white space at either end.
inline std::string_view trim_space(std::string_view s) {
    constexpr auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// `s` without white space at either end. Invalid UTF-8 stops the trim there.
std::string_view trim_unicode_space(std::string_view s);

// True when any character of `s` is white space.
bool has_unicode_space(std::string_view s);

// Well-formed UTF-8: no overlong form, surrogate or value past U+10FFFF.
bool is_utf8(std::string_view s);

}  // namespace qm
