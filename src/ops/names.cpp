/*
 * Builds the names restored content is written under and the text shown for paths. A UTF-8 decoder
 * that turns each bad byte into U+FFFD feeds both safe_name and the lossy display text.
 * candidate() spells the nth alternative name; unique_target_path probes these names, and
 * move_to_free_name renames onto them without replacing anything.
 */
#include "ops/names.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>

namespace qm::ops {
namespace fs = std::filesystem;

namespace {

// Decodes one UTF-8 sequence at s[i]; invalid bytes decode as U+FFFD, one byte each.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
    // 11110xxx gives 4; a continuation byte or 0xF8 and above gives 0 and one U+FFFD.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for 4.
    char32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c >> 6) != 0x2) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms, values past U+10FFFF and surrogates are refused. Only one byte is skipped,
    // so C0 AF yields two U+FFFD: C0 AF decodes to 0x2F, below 0x80, and AF alone has length 0.
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_free(const fs::path& p) {
    struct stat st;
    // Any stat failure counts as free, including a dangling link.
    return ::stat(p.c_str(), &st) != 0;
}

fs::path candidate(const fs::path& folder, std::string_view name, std::uint32_t n) {
    if (n == 0) return folder / std::string(name);
    auto dot = name.rfind('.');
    std::string_view stem = name, ext;
    // A leading dot is not an extension: ".profile" gives ".profile (1)", while "a.tar.gz" gives
    // "a.tar (1).gz".
    if (dot != std::string_view::npos && dot != 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    return folder / (std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext));
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) append_utf8(out, next_code_point(bytes, i));
    return out;
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

std::string safe_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        char32_t c = next_code_point(name, i);
        append_utf8(out, c == U'/' || c == 0 ? U'_' : c);
    }
    if (out.empty() || out == "." || out == "..") return "élément restauré";
    return out;
}

fs::path unique_target_path(const fs::path& folder, std::string_view name) {
    for (std::uint32_t n = 0;; ++n) {
        auto p = candidate(folder, name, n);
        // At n == UINT32_MAX the candidate is returned whether taken or not, which ends the loop.
        if (is_free(p) || n == UINT32_MAX) return p;
    }
}

IoStatus rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // EINVAL is read as the flag being unsupported; every other error, EEXIST included, is
    // returned as it is.
    if (errno != EINVAL) return io_err(errno);
    // File systems without RENAME_NOREPLACE: test, then the plain rename.
    if (!is_free(to)) return io_err(EEXIST);
    if (::rename(from.c_str(), to.c_str()) != 0) return io_err(errno);
    return {};
}

Result<fs::path, IoError> move_to_free_name(const fs::path& from, const fs::path& folder, std::string_view name) {
    for (std::uint32_t n = 0;; ++n) {
        auto p = candidate(folder, name, n);
        if (!is_free(p)) continue;
        auto r = rename_no_replace(from, p);
        if (r) return p;
        // Only EEXIST, meaning the name was taken after the test, moves on to the next number.
        if (r.error().os_code() != EEXIST || n == UINT32_MAX) return Err{std::move(r).error()};
    }
}

std::string_view without_final_separators(std::string_view path) {
    for (;;) {
        // Example: "Docs//./" loses "/", then ".", then "/" twice, giving "Docs"; "/." gives "/";
        // "a/.." does not end in "/." and stays.
        if (path.size() > 1 && path.back() == '/')
            path.remove_suffix(1);
        else if (path.size() > 1 && path.ends_with("/."))
            path.remove_suffix(1);
        else
            return path;
    }
}

std::string_view final_name(std::string_view path) {
    path = without_final_separators(path);
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // For "/" the text after the slash is empty, so it also gives an empty name.
    return last == "." || last == ".." ? std::string_view() : last;
}

std::string original_path_from_qmre(const std::string& path) {
    auto slash = path.rfind('/');
    std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string_view comp = std::string_view(path).substr(start);
    auto dot = comp.rfind('.');
    // The difference must be 5, so exactly the five characters of ".qmre" follow the dot; a name
    // that starts with that dot, such as ".qmre" itself, is left alone.
    if (dot == std::string_view::npos || dot == 0 || comp.size() - dot != 5) return path;
    std::string ext(comp.substr(dot + 1));
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != "qmre") return path;
    // Only the last component is inspected: "dir/Report.QMRE" gives "dir/Report".
    return path.substr(0, start + dot);
}

}  // namespace qm::ops
