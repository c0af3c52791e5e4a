/*
 * Keeps registry-style keys and values in a JSON file and mirrors chosen file-association keys
 * into KDE service menus and one Nautilus script. Each FileRegistry call takes the mutex, loads
 * the whole file into a RegistryTree, changes it and writes all of it back, so calls in this
 * process cannot undo each other. notify_associations_changed hands the loaded tree to
 * FileManagerMenus::sync. Only files that carry the marker line are replaced or removed.
 */
#include "platform/linux/file_registry.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/file.hpp"
#include "platform/linux/desktop_files.hpp"

namespace qm::platform {

namespace fs = std::filesystem;

namespace {

// Files we made carry this line; no other file is ever replaced or removed.
constexpr std::string_view kMarker = "quillmere-file-manager-entry";

std::string read_head(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(64 * 1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

// symlink_status does not follow links, so a symbolic link is never taken for a regular file, nor
// for one of ours.
bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

bool is_ours(const fs::path& path) { return is_regular(path) && read_head(path).find(kMarker) != std::string::npos; }

// True only when nothing at all is at the path, not even a dangling link; any other lookup error
// counts as present.
bool absent(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

// Writes `text` at `path` unless a file of someone else's is there.
Status put(const fs::path& path, std::string_view text) {
    // Any existing file without the marker is refused, as are links and folders.
    if (!absent(path) && !is_ours(path))
        return Err_text(path.string() + " existe déjà et n'a pas été fait par Quillmere");
    return replace_file(path, text, 0755);
}

void remove_ours(const fs::path& path) {
    std::error_code ec;
    if (is_ours(path)) fs::remove(path, ec);
}

// Closes the quote, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_single_quoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string kde_entry_text(const std::string& label, const std::string& program, bool folders) {
    std::string t;
    t += "[Desktop Entry]\n";
    t += "Type=Service\n";
    t += "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n";
    t += folders ? "MimeType=inode/directory;\n" : "MimeType=all/allfiles;\n";
    t += "Actions=quillmere;\n";
    t += "X-KDE-Priority=TopLevel\n";
    t += "X-Quillmere=" + std::string(kMarker) + "\n";
    t += "\n[Desktop Action quillmere]\n";
    t += "Name=" + desktop_string(label) + "\n";
    t += "Exec=" + desktop_exec_argument(program) + " %F\n";
    return t;
}

// Nautilus passes the selected names relative to the folder it runs the
// script in; they are made absolute so that none can pass for an option.
std::string nautilus_script_text(const std::string& program) {
    std::string t;
    t += "#!/bin/sh\n";
    t += "# " + std::string(kMarker) + "\n";
    // The loop walks the arguments as they were at its start; each pass drops the first and
    // appends it, made absolute, at the end, so their order is kept.
    t += "for a do\n";
    t += "  shift\n";
    t += "  case $a in\n";
    t += "    /*) set -- \"$@\" \"$a\" ;;\n";
    t += "    *) set -- \"$@\" \"$PWD/$a\" ;;\n";
    t += "  esac\n";
    t += "done\n";
    t += "exec " + shell_single_quoted(program) + " \"$@\"\n";
    return t;
}

// A label as a file name: no separator, never "." or "..".
std::string script_name(std::string label) {
    // Slashes become dashes, so a/b gives a-b; an empty name, . and .. fall back to Quillmere.
    for (char& c : label)
        if (c == '/') c = '-';
    if (label.empty() || label == "." || label == "..") return "Quillmere";
    return label;
}

// The part after the last backslash: a\b\c gives c; with no backslash, the whole key.
std::string last_part(std::string_view key) {
    auto cut = key.rfind('\\');
    return std::string(cut == std::string_view::npos ? key : key.substr(cut + 1));
}

}  // namespace

// Accepts only a quoted program followed by "%1": "/usr/bin/qm" "%1" gives /usr/bin/qm. The length
// check needs at least one character of program, so "" "%1" is refused.
std::optional<std::string> program_of_command(std::string_view command) {
    constexpr std::string_view kTail = "\" \"%1\"";
    if (command.size() < 1 + kTail.size() + 1 || command.front() != '"' || !command.ends_with(kTail))
        return std::nullopt;
    return std::string(command.substr(1, command.size() - 1 - kTail.size()));
}

FileManagerMenus::FileManagerMenus(fs::path data_home, std::vector<MenuVerb> verbs)
    : data_home_(std::move(data_home)), verbs_(std::move(verbs)) {}

fs::path FileManagerMenus::data_home_from_environment() {
    // XDG_DATA_HOME counts only when set, non-empty and absolute; otherwise HOME/.local/share is
    // used, and with neither the path is empty, which makes sync do nothing.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) return xdg;
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local" / "share";
    return {};
}

fs::path FileManagerMenus::kde_entry(const MenuVerb& verb) const {
    return data_home_ / "kio" / "servicemenus" / (verb.entry_name + ".desktop");
}

fs::path FileManagerMenus::nautilus_scripts() const { return data_home_ / "nautilus" / "scripts"; }

Status FileManagerMenus::sync(const RegistryTree& tree) const {
    if (data_home_.empty()) return {};
    // The first failure is kept and returned, but every other entry is still written or removed.
    Status first;
    auto note = [&first](Status s) {
        if (first.ok() && !s.ok()) first = std::move(s);
    };
    std::optional<std::pair<std::string, std::string>> script;  // label, program
    for (const MenuVerb& verb : verbs_) {
        const auto command = tree.value(verb.key + "\\command", "");
        const auto program = command ? program_of_command(*command) : std::nullopt;
        // A verb with no key, or with no command of the expected form, loses any KDE entry of
        // ours.
        if (!tree.exists(verb.key) || !program) {
            remove_ours(kde_entry(verb));
            continue;
        }
        // The label is the verb key's unnamed value, or else the last part of its path.
        const std::string label = tree.value(verb.key, "").value_or(last_part(verb.key));
        note(put(kde_entry(verb), kde_entry_text(label, *program, verb.folders)));
        // Only the first verb with a program gives the one Nautilus script.
        if (!script) script.emplace(label, *program);
    }

    const fs::path dir = nautilus_scripts();
    const std::string wanted = script ? script_name(script->first) : std::string();
    std::error_code ec;
    // Removes every script of ours except the wanted one, so a changed label leaves no old script;
    // with no script, all of ours go. A missing folder yields no entries.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().filename() != wanted) remove_ours(entry.path());
    }
    if (script) note(put(dir / wanted, nautilus_script_text(script->second)));
    return first;
}

FileRegistry::FileRegistry(fs::path file, std::shared_ptr<const FileManagerMenus> menus)
    : file_(std::move(file)), menus_(std::move(menus)) {}

Result<RegistryTree, std::string> FileRegistry::load() const {
    RegistryTree tree;
    // A file that cannot be read but is absent means nothing is registered yet, which gives an
    // empty tree; any other read failure is an error.
    const auto text = read_whole_file(file_, kRegistryFileMaxBytes);
    if (!text) {
        if (absent(file_)) return tree;
        return Err_text("lecture de " + file_.string() + " impossible");
    }
    // Parsing without exceptions yields a discarded value on bad JSON, which is not an object and
    // so counts as damaged.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    bool well_formed = json.is_object();
    // The shape, an object of objects of strings, is checked in full before anything enters the
    // tree, so a damaged file adds nothing.
    for (auto k = json.begin(); well_formed && k != json.end(); ++k) {
        well_formed = k->is_object();
        for (auto v = k->begin(); well_formed && v != k->end(); ++v) well_formed = v->is_string();
    }
    if (well_formed) {
        for (auto k = json.begin(); k != json.end(); ++k) {
            tree.create(k.key());
            for (auto v = k->begin(); v != k->end(); ++v) tree.set(k.key(), v.key(), v->get<std::string>());
        }
    }
    if (!well_formed) {
        // Nothing of ours can be read from it: keep it aside for a look, start afresh.
        std::error_code ec;
        // The damaged file is moved aside to a name ending in .damaged, replacing any earlier one.
        // The empty tree returned here is what the next save writes.
        fs::rename(file_, fs::path(file_.string() + ".damaged"), ec);
        return RegistryTree{};
    }
    return tree;
}

Status FileRegistry::save(const RegistryTree& tree) const {
    // ordered_json keeps the order in which the tree lists keys and values.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [folded, key] : tree.keys()) {
        nlohmann::ordered_json values = nlohmann::ordered_json::object();
        for (const auto& [name_folded, value] : key.values) values[value.first] = value.second;
        json[key.path] = std::move(values);
    }
    return replace_file(file_, json.dump(2) + "\n", 0600);
}

bool FileRegistry::key_exists(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto tree = load();
    return tree && tree->exists(key);
}

Status FileRegistry::create_key(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto tree = load();
    if (!tree) return Err(std::move(tree).error());
    if (tree->exists(key)) return {};
    tree->create(key);
    return save(*tree);
}

Result<std::optional<std::string>, std::string> FileRegistry::read_value(std::string_view key,
                                                                         std::string_view name) {
    std::lock_guard lock(mutex_);
    auto tree = load();
    if (!tree) return Err(std::move(tree).error());
    return tree->value(key, name);
}

Status FileRegistry::set_value(std::string_view key, std::string_view name, std::string_view data) {
    std::lock_guard lock(mutex_);
    auto tree = load();
    if (!tree) return Err(std::move(tree).error());
    // A set that the tree refuses fails with the system's text for ENOENT.
    if (!tree->set(key, name, data)) return Err_text(std::generic_category().message(ENOENT));
    return save(*tree);
}

Result<bool, std::string> FileRegistry::delete_value(std::string_view key, std::string_view name) {
    std::lock_guard lock(mutex_);
    auto tree = load();
    if (!tree) return Err(std::move(tree).error());
    // When nothing was erased the result is false and the file is not rewritten.
    if (!tree->erase_value(key, name)) return false;
    if (auto s = save(*tree); !s) return Err(std::move(s).error());
    return true;
}

Result<bool, std::string> FileRegistry::delete_tree(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto tree = load();
    if (!tree) return Err(std::move(tree).error());
    if (!tree->erase_tree(key)) return false;
    if (auto s = save(*tree); !s) return Err(std::move(s).error());
    return true;
}

// Without menus nothing is synced. A load failure skips the sync, and a sync failure is dropped.
void FileRegistry::notify_associations_changed() {
    if (!menus_) return;
    std::lock_guard lock(mutex_);
    if (auto tree = load()) (void)menus_->sync(*tree);
}

}  // namespace qm::platform
