#pragma once
#include <string_view>

namespace qm::features {

// `s` without ASCII white space at either end.
inline std::string_view trim_space(std::string_view s) {
    constexpr auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace qm::features
