#include "common/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace qm {

namespace {

bool is_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    std::int32_t start = 0;
    std::int32_t end = static_cast<std::int32_t>(s.size());
    while (start < end) {
        std::int32_t i = start;
        UChar32 c;
        U8_NEXT(p, i, end, c);
        if (!is_space(c)) break;
        start = i;
    }
    while (end > start) {
        std::int32_t i = end;
        UChar32 c;
        U8_PREV(p, start, i, c);
        if (!is_space(c)) break;
        end = i;
    }
    return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool has_unicode_space(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto end = static_cast<std::int32_t>(s.size());
    for (std::int32_t i = 0; i < end;) {
        UChar32 c;
        U8_NEXT(p, i, end, c);
        if (is_space(c)) return true;
    }
    return false;
}

}  // namespace qm
