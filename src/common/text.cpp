/*
 * Scans UTF-8 with ICU's macros: trimming and space detection classify each decoded code point by
 * the White_Space property, while is_utf8 checks the bytes by hand without ICU.
 */
#include "common/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace qm {

namespace {

// ICU's macros yield a negative code point for an ill-formed sequence, which this never counts as
// space, so invalid bytes end a trim and are passed over by the search.
bool is_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    std::int32_t start = 0;
    std::int32_t end = static_cast<std::int32_t>(s.size());
    while (start < end) {
        std::int32_t i = start;
        UChar32 c;
        // E.g. bytes C2 A0 61 62 20 (no-break space, 'a', 'b', space): the front loop moves start
        // to 2, the back loop moves end from 5 to 4, giving "ab".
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

bool is_utf8(std::string_view s) {
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // All n continuation bytes must follow the lead byte; a lead byte of 80-BF or F8-FF has
        // already failed above.
        if (s.size() - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace qm
