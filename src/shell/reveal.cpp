/*
 * Turns a path into an absolute, normalized text and asks the file manager to show it selected;
 * when no file manager answers yes, it opens the nearest existing folder above it.
 */
#include "shell/reveal.hpp"

#include <cstdio>
#include <filesystem>

namespace qm::shell {
namespace fs = std::filesystem;

namespace {

std::string absolute_text(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    // If absolute fails, the path is used as given; trailing slashes are stripped but the root "/"
    // is kept, so "/a/b/" becomes "/a/b".
    if (ec) p = fs::path(path);
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::string folder_to_open(const std::string& path) {
    fs::path p = fs::path(absolute_text(path)).parent_path();
    std::error_code ec;
    while (!fs::is_directory(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
    return p.string();
}

void reveal_path(const std::string& path, FileManager& fm) {
    const std::string item = absolute_text(path);
    // The file manager is not waited for: what it does with the call is its own.
    fm.show_items({item}, [&fm, item](bool shown) {
        if (shown) return;
        if (auto opened = fm.open_folder(folder_to_open(item)); !opened)
            std::fprintf(stderr, "quillmere: %s\n", opened.error().c_str());
    });
}

}  // namespace qm::shell
