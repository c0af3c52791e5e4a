/*
 * Builds the recovery PDF by hand. Each UTF-8 line is decoded code point by code point, mapped to
 * WinAnsi bytes and escaped, then placed as its own text object in one content stream. That stream
 * and seven fixed dictionaries become eight numbered objects, followed by a cross-reference table
 * of their byte offsets and a trailer. Every buffer that holds the key is zeroing SecretBytes, and
 * the key's converted text is wiped once it is copied in.
 */
#include "auth/recovery_document.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <vector>

#include "store/recovery_doc.hpp"

namespace qm::auth {

namespace {

// The next code point of `s` from `i`, or -1 for a byte that starts no valid
// UTF-8 sequence (then one byte is consumed).
long next_code_point(std::string_view s, std::size_t& i) {
    // Cast to unsigned so bytes above 0x7F compare as 0x80 to 0xFF rather than as negative values.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    std::size_t len = 0;
    long cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        ++i;
        return -1;
    }
    if (i + len > s.size()) {
        ++i;
        return -1;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the byte that broke the sequence is read again as
            // a start: "\xC3" followed by "A" gives -1, then 'A'.
            ++i;
            return -1;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by sequence length: the smallest code point each length may encode, so overlong
    // forms are refused (C0 80 decodes to 0, below 0x80). Values past 0x10FFFF and UTF-16
    // surrogates are refused too.
    static constexpr std::array<long, 5> kMin{0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += len;
    return cp;
}

// Escapes are tested before the ASCII branch, since an unescaped parenthesis or backslash would
// end or corrupt the PDF string. A -1 from a bad byte falls through to '?'.
void put_winansi(std::string& out, long cp) {
    if (cp == '(' || cp == ')' || cp == '\\') {
        out += '\\';
        out += static_cast<char>(cp);
    } else if (cp >= 0 && cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp == 0xA0 || cp == 0x202F) {
        out += ' ';
    } else if (cp == 0x2013 || cp == 0x2014) {
        out += '-';
    } else if (cp == 0x2019) {
        out += '\x92';
    } else if (cp == 0x20AC) {
        out += '\x80';
    } else if (cp >= 0x80 && cp <= 0xFF) {
        out += static_cast<char>(cp);
    } else {
        out += '?';
    }
}

// Bytes that may hold the key: appended only to zeroing buffers.
struct Bytes {
    SecretBytes b;
    void put(std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
    void put(const Bytes& o) { b.insert(b.end(), o.b.begin(), o.b.end()); }
    std::size_t size() const { return b.size(); }
};

// One line of the page: a font resource of the page dictionary (F1 Helvetica, F2 Helvetica-Bold,
// F3 Courier-Bold), its point size, and its baseline height from the bottom of the 842-point-high
// page.
struct TextLine {
    const char* font;
    int size;
    int y;
    std::string_view text;
    bool key = false;  // the line that shows the key instead of `text`
};

}  // namespace

std::string document_date(std::int64_t unix_seconds) {
    using namespace std::chrono;
    // Negative times clamp to the epoch, then the time is floored to whole UTC days: 86399 gives
    // 01/01/1970 and 86400 gives 02/01/1970.
    const sys_days day = floor<days>(sys_seconds(seconds(unix_seconds < 0 ? 0 : unix_seconds)));
    const year_month_day ymd(day);
    return fmt::format("{:02}/{:02}/{}", static_cast<unsigned>(ymd.day()), static_cast<unsigned>(ymd.month()),
                       static_cast<int>(ymd.year()));
}

std::string pdf_text(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) put_winansi(out, next_code_point(utf8, i));
    return out;
}

SecretBytes recovery_document(std::string_view key_text, std::string_view date) {
    const std::string marker = store::kRecoveryDocMarker;
    const std::string generated = "Générée le " + std::string(date);
    const std::string reference = "Réf. " + marker;
    const TextLine lines[] = {
        {"F2", 13, 770, "Quillmere — Clé de récupération"},
        {"F1", 11, 740, generated},
        {"F1", 11, 690, "Votre clé de récupération :"},
        {"F3", 16, 655, {}, true},
        {"F2", 13, 600, "À conserver hors de cet ordinateur (papier, coffre, gestionnaire de mots de passe)."},
        {"F1", 11, 575, "Elle permet de retrouver l'accès à vos fichiers si vous oubliez votre mot de passe maître."},
        {"F1", 11, 550, "Sans votre mot de passe ET sans cette clé, vos fichiers sont perdus définitivement :"},
        {"F1", 11, 535, "il n'existe aucune porte dérobée et le support ne peut rien récupérer."},
        {"F1", 11, 505, "Ne chiffrez jamais ce document avec Quillmere. Une nouvelle clé rend celle-ci invalide."},
        {"F1", 11, 60, reference},
    };

    Bytes content;
    // The marker also leads the content stream as a PDF comment, besides the reference line and
    // the /Subject entry.
    content.put("% " + marker + "\n");
    for (const TextLine& line : lines) {
        // Each line is a separate text object starting at x = 72.
        content.put(fmt::format("BT /{} {} Tf 72 {} Td (", line.font, line.size, line.y));
        if (line.key) {
            // Converted apart and wiped after copying, since a plain string does not zero itself.
            std::string key = pdf_text(key_text);
            content.put(key);
            wipe_string(key);
        } else {
            content.put(pdf_text(line.text));
        }
        content.put(") Tj ET\n");
    }

    Bytes stream;
    // The length counts the content alone, not the newline that precedes endstream.
    stream.put(fmt::format("<< /Length {} >>\nstream\n", content.size()));
    stream.put(content);
    stream.put("\nendstream");

    const std::string bodies[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R /F2 5 0 R /F3 6 0 R "
        ">> >> /Contents 7 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold /Encoding /WinAnsiEncoding >>",
        {},  // the content stream
        "<< /Title (Quillmere - cle de recuperation) /Subject (" + marker + ") /Producer (Quillmere) >>",
    };

    Bytes doc;
    doc.put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    std::vector<std::size_t> offsets;
    // Object numbers are index + 1 and must match the references inside the bodies: catalog 1,
    // pages 2, page 3, fonts 4 to 6, content 7, info 8. The one empty body stands for the stream.
    for (std::size_t n = 0; n < std::size(bodies); ++n) {
        // Each offset is taken before the "obj" line, which is where the cross-reference table
        // must point.
        offsets.push_back(doc.size());
        doc.put(fmt::format("{} 0 obj\n", n + 1));
        if (bodies[n].empty())
            doc.put(stream);
        else
            doc.put(bodies[n]);
        doc.put("\nendobj\n");
    }
    const std::size_t xref = doc.size();
    // One more for the free entry of object 0: eight objects give a /Size of 9.
    const std::size_t entries = offsets.size() + 1;
    doc.put(fmt::format("xref\n0 {}\n0000000000 65535 f \n", entries));
    // Each entry comes to exactly 20 bytes: ten-digit offset, space, generation, space, "n",
    // space, newline.
    for (std::size_t off : offsets) doc.put(fmt::format("{:010} 00000 n \n", off));
    // startxref gives the byte offset of the xref keyword, taken before it was written.
    doc.put(fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 8 0 R >>\nstartxref\n{}\n%%EOF\n", entries, xref));
    return std::move(doc.b);
}

}  // namespace qm::auth
