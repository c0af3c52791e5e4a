/*
 * Keeps registry keys in an ordered map under folded paths and wraps that tree in MemoryRegistry,
 * which takes one mutex around every call. fold_key lower-cases ASCII letters and drops empty path
 * parts, so all lookups, creations and deletions meet on one spelling, while each Key keeps its
 * path as first given. Once a failure text is set, create, set and both deletes return it and
 * leave the tree unchanged.
 */
#include "platform/registry.hpp"

#include <cerrno>
#include <system_error>

namespace qm::platform {

namespace {

// Only ASCII A to Z are lowered; every other byte, UTF-8 sequences included, passes unchanged.
std::string fold(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// True when `folded` is `root` or lies below it.
bool within(const std::string& folded, const std::string& root) {
    // The separator check keeps siblings apart: with root "a\b", the key "a\bc" starts with the
    // root but is not within it, while "a\b\c" is.
    return folded == root || (folded.size() > root.size() && folded.starts_with(root) && folded[root.size()] == '\\');
}

}  // namespace

std::string fold_key(std::string_view key) {
    std::string out;
    std::size_t start = 0;
    // The `<=` lets the part after the last backslash be taken: "\Software\\Classes\" yields
    // "software\classes", since empty parts are skipped.
    while (start <= key.size()) {
        std::size_t end = key.find('\\', start);
        if (end == std::string_view::npos) end = key.size();
        if (end > start) {
            if (!out.empty()) out += '\\';
            out += fold(key.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

bool RegistryTree::exists(std::string_view key) const { return keys_.contains(fold_key(key)); }

void RegistryTree::create(std::string_view key) {
    // Every ancestor exists too, as with the registry's own create call.
    std::string path(key);
    for (;;) {
        // Walks up by cutting the raw path at its last backslash, so "A\B\C" adds "a\b\c", "a\b"
        // and "a"; a key already present keeps its first spelling and values.
        const std::string folded = fold_key(path);
        if (folded.empty()) return;
        if (!keys_.contains(folded)) keys_.emplace(folded, Key{path, {}});
        const auto cut = path.rfind('\\');
        if (cut == std::string::npos) return;
        path.resize(cut);
    }
}

std::optional<std::string> RegistryTree::value(std::string_view key, std::string_view name) const {
    auto k = keys_.find(fold_key(key));
    if (k == keys_.end()) return std::nullopt;
    auto v = k->second.values.find(fold(name));
    if (v == k->second.values.end()) return std::nullopt;
    return v->second.second;
}

bool RegistryTree::set(std::string_view key, std::string_view name, std::string_view data) {
    auto k = keys_.find(fold_key(key));
    if (k == keys_.end()) return false;
    k->second.values[fold(name)] = {std::string(name), std::string(data)};
    return true;
}

bool RegistryTree::erase_value(std::string_view key, std::string_view name) {
    auto k = keys_.find(fold_key(key));
    return k != keys_.end() && k->second.values.erase(fold(name)) > 0;
}

bool RegistryTree::erase_tree(std::string_view key) {
    const std::string root = fold_key(key);
    // An empty or all-backslash path folds to "" and removes nothing, rather than matching every
    // key.
    if (root.empty()) return false;
    bool removed = false;
    // The map orders folded paths, so every key with root as prefix sits in one run starting at
    // lower_bound(root); the loop stops at the first key outside it.
    for (auto it = keys_.lower_bound(root); it != keys_.end() && it->first.starts_with(root);) {
        if (within(it->first, root)) {
            it = keys_.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

void RegistryTree::insert(Key key) {
    const std::string folded = fold_key(key.path);
    // An existing entry under the same folded path is replaced whole; a path folding to nothing is
    // dropped.
    if (!folded.empty()) keys_[folded] = std::move(key);
}

bool MemoryRegistry::key_exists(std::string_view key) {
    std::lock_guard lock(mutex_);
    return tree_.exists(key);
}

Status MemoryRegistry::create_key(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) return Err_text(failure_);
    tree_.create(key);
    return {};
}

Result<std::optional<std::string>, std::string> MemoryRegistry::read_value(std::string_view key,
                                                                           std::string_view name) {
    // Reads ignore the failure text; only changes are made to fail.
    std::lock_guard lock(mutex_);
    return tree_.value(key, name);
}

Status MemoryRegistry::set_value(std::string_view key, std::string_view name, std::string_view data) {
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) return Err_text(failure_);
    // A missing key is reported with the system's text for ENOENT.
    if (!tree_.set(key, name, data)) return Err_text(std::generic_category().message(ENOENT));
    return {};
}

Result<bool, std::string> MemoryRegistry::delete_value(std::string_view key, std::string_view name) {
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) return Err_text(failure_);
    return tree_.erase_value(key, name);
}

Result<bool, std::string> MemoryRegistry::delete_tree(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) return Err_text(failure_);
    return tree_.erase_tree(key);
}

void MemoryRegistry::notify_associations_changed() {
    std::lock_guard lock(mutex_);
    ++notifications_;
}

std::size_t MemoryRegistry::notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}

void MemoryRegistry::fail_changes_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
}

}  // namespace qm::platform
