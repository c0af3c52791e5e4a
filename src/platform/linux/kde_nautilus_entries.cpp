/*
 * Keeps Quillmere's context-menu entries for KDE and Nautilus in step with a small JSON record.
 * parse_menu_record and menu_record_text convert the record to and from MenuEntries, matching verb
 * keys through fold_key. read() and change() both run under the mutex. read() loads the record and
 * keeps only the entries whose desktop files carry the marker. change() loads, edits, writes the
 * record if it changed, then rebuilds the desktop files with make_entries, restoring both if that
 * fails. Every file is checked for the marker before it is replaced or removed, so same-named
 * files made by others stay.
 */
#include "platform/linux/kde_nautilus_entries.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "common/file.hpp"
#include "platform/linux/desktop_files.hpp"

namespace qm::platform {

namespace fs = std::filesystem;

namespace {

// The record's layout: the registry keys of the two verbs.
struct Verb {
    std::string_view key;
    std::string_view kde_name;  // its service menu, without ".desktop"
    // Points at the MenuEntries member this verb fills, so one loop serves both verbs through
    // entries.*verb.entry.
    std::optional<MenuEntry> MenuEntries::*entry;
};
// Order matters: files come first, so the files entry names the single Nautilus script when both
// exist, and kde_entry takes index 1 for folders.
constexpr std::array<Verb, 2> kVerbs = {{
    {"Software\\Classes\\*\\shell\\Quillmere", "quillmere-files", &MenuEntries::files},
    {"Software\\Classes\\Directory\\shell\\Quillmere", "quillmere-folders", &MenuEntries::folders},
}};
constexpr std::string_view kCommandSuffix = "\\command";
// What a verb without a label of its own showed.
constexpr std::string_view kFallbackLabel = "Quillmere";

// A key path as the registry compares it: ASCII letters in lower case, no
// empty parts.
std::string fold_key(std::string_view key) {
    std::string out;
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t end = key.find('\\', start);
        if (end == std::string_view::npos) end = key.size();
        if (end > start) {
            if (!out.empty()) out += '\\';
            for (char c : key.substr(start, end - start)) out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        }
        start = end + 1;
    }
    return out;
}

// Files we made carry this line; no other file is ever replaced or removed.
constexpr std::string_view kMarker = "quillmere-file-manager-entry";

// Only the first 64 KiB are read, which holds the marker lines of the files written here, and a
// large foreign file is not read whole.
std::string read_head(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(64 * 1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

// symlink_status does not follow links, so a symbolic link is never regular here and so never
// ours.
bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

bool is_ours(const fs::path& path) { return is_regular(path) && read_head(path).find(kMarker) != std::string::npos; }

// Only not_found counts; a path whose status cannot be read for another reason is not absent.
bool absent(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

// Writes `text` at `path` unless a file of someone else's is there.
Status put(const fs::path& path, std::string_view text) {
    // Any existing path that is not ours, including a symlink or a folder, refuses the write. An
    // absent path or one of ours is replaced with mode 0755, so the script can be run.
    if (!absent(path) && !is_ours(path))
        return Err_text(path.string() + " existe déjà et n'a pas été fait par Quillmere");
    return replace_file(path, text, 0755);
}

// Nothing is reported: a file that is not ours, or that fails to be removed, just stays.
void remove_ours(const fs::path& path) {
    std::error_code ec;
    if (is_ours(path)) fs::remove(path, ec);
}

// For example, it's becomes 'it'\''s': close the quote, add an escaped quote, reopen. The shell
// then takes every other character literally.
std::string shell_single_quoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// %F hands the selected files to the program as separate arguments. MimeType picks folders or any
// file, and the X-Quillmere line carries the marker that is_ours looks for.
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
    // Each original argument is shifted off once and appended again, so "$@" keeps its order with
    // relative names prefixed. Run in /home/u with a.txt and -x, the program gets /home/u/a.txt
    // and /home/u/-x.
    t += "for a do\n";
    t += "  shift\n";
    t += "  case $a in\n";
    t += "    /*) set -- \"$@\" \"$a\" ;;\n";
    t += "    *) set -- \"$@\" \"$PWD/$a\" ;;\n";
    t += "  esac\n";
    t += "done\n";
    // exec replaces the shell, and the single-quoted program path keeps spaces or $ in it literal.
    t += "exec " + shell_single_quoted(program) + " \"$@\"\n";
    return t;
}

// A label as a file name: no separator, never "." or "..".
std::string script_name(std::string label) {
    // For example, a label a/b becomes a-b, and an empty label falls back to the default name.
    for (char& c : label)
        if (c == '/') c = '-';
    if (label.empty() || label == "." || label == "..") return "Quillmere";
    return label;
}

}  // namespace


// The shortest accepted command is 8 characters, leaving at least one for the program:
// "/usr/bin/qm" "%1" gives /usr/bin/qm.
std::optional<std::string> program_of_command(std::string_view command) {
    constexpr std::string_view kTail = "\" \"%1\"";
    if (command.size() < 1 + kTail.size() + 1 || command.front() != '"' || !command.ends_with(kTail))
        return std::nullopt;
    return std::string(command.substr(1, command.size() - 1 - kTail.size()));
}

std::optional<MenuEntries> parse_menu_record(std::string_view text) {
    // Parsing does not throw: malformed text yields a discarded value, which is not an object, so
    // it is rejected like any other wrong shape.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    // The whole shape is checked before any verb is read, and a single non-object member or
    // non-string value rejects the record.
    for (const auto& key : json) {
        if (!key.is_object()) return std::nullopt;
        for (const auto& value : key)
            if (!value.is_string()) return std::nullopt;
    }
    MenuEntries entries;
    for (const Verb& verb : kVerbs) {
        const std::string verb_key = fold_key(verb.key);
        const std::string command_key = verb_key + std::string(kCommandSuffix);
        std::optional<std::string> label, command;
        // Keys are compared folded, so any letter case or doubled backslash matches, and the
        // default value is the member with an empty name. When several keys fold alike, the one
        // met last in iteration wins.
        for (auto k = json.begin(); k != json.end(); ++k) {
            const std::string folded = fold_key(k.key());
            if (folded != verb_key && folded != command_key) continue;
            if (auto v = k->find(""); v != k->end()) (folded == verb_key ? label : command) = v->get<std::string>();
        }
        const auto program = command ? program_of_command(*command) : std::nullopt;
        // A verb becomes an entry only if its command has the accepted form; a missing label falls
        // back to kFallbackLabel.
        if (program) entries.*verb.entry = MenuEntry{label.value_or(std::string(kFallbackLabel)), *program};
    }
    return entries;
}

std::string menu_record_text(const MenuEntries& entries) {
    // ordered_json keeps insertion order, so the files verb's keys come before the folders verb's,
    // each key followed by its command subkey, in the form parse_menu_record reads.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const Verb& verb : kVerbs) {
        const auto& entry = entries.*verb.entry;
        if (!entry) continue;
        json[std::string(verb.key)] = {{"", entry->label}};
        json[std::string(verb.key) + std::string(kCommandSuffix)] = {{"", "\"" + entry->program + "\" \"%1\""}};
    }
    return json.dump(2) + "\n";
}

KdeNautilusEntries::KdeNautilusEntries(fs::path record, fs::path data_home)
    : record_(std::move(record)), data_home_(std::move(data_home)) {}

fs::path KdeNautilusEntries::data_home_from_environment() {
    // XDG_DATA_HOME counts only when it is set, non-empty and absolute; otherwise
    // HOME/.local/share is used. With neither, the empty path leaves only the record kept.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) return xdg;
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local" / "share";
    return {};
}

fs::path KdeNautilusEntries::kde_entry(bool folders) const {
    return data_home_ / "kio" / "servicemenus" / (std::string(kVerbs[folders ? 1 : 0].kde_name) + ".desktop");
}

fs::path KdeNautilusEntries::nautilus_scripts() const { return data_home_ / "nautilus" / "scripts"; }

Result<MenuEntries, std::string> KdeNautilusEntries::load() const {
    // A failed read of an absent record just means nothing was set up yet; any other failed read
    // is reported.
    const auto text = read_whole_file(record_, kMenuRecordMaxBytes);
    if (!text) {
        if (absent(record_)) return MenuEntries{};
        return Err_text("lecture de " + record_.string() + " impossible");
    }
    if (auto entries = parse_menu_record(*text)) return *entries;
    // Nothing of ours can be read from it: keep it aside for a look, start afresh.
    std::error_code ec;
    // The rename's error is ignored. The record then reads as empty, and the next change writes a
    // fresh one.
    fs::rename(record_, fs::path(record_.string() + ".damaged"), ec);
    return MenuEntries{};
}

Result<MenuEntries, std::string> KdeNautilusEntries::read() {
    std::lock_guard lock(mutex_);
    auto entries = load();
    // Without a data home there are no desktop files to check, so the record's entries stand as
    // read.
    if (!entries || data_home_.empty()) return entries;
    // An entry is in place only while the desktop's files of it are ours: a
    // file of someone else's under its name shows something else.
    const MenuEntry* first = entries->files ? &*entries->files : entries->folders ? &*entries->folders : nullptr;
    const bool script_ours = first && is_ours(nautilus_scripts() / script_name(first->label));
    for (const Verb& verb : kVerbs) {
        auto& entry = (*entries).*verb.entry;
        if (entry && !(script_ours && is_ours(kde_entry(verb.entry == &MenuEntries::folders)))) entry.reset();
    }
    return entries;
}

Status KdeNautilusEntries::change(const std::function<void(MenuEntries&)>& edit) {
    std::lock_guard lock(mutex_);
    // The lock is held across load, edit, write and file making, so two changes cannot interleave.
    auto before = load();
    if (!before) return Err(std::move(before).error());
    MenuEntries after = *before;
    edit(after);
    // The record is rewritten only when the edit changed something, but the desktop files are
    // remade every time, which also restores any that went missing.
    if (after != *before) {
        if (auto s = replace_file(record_, menu_record_text(after), 0600); !s) return s;
    }
    auto made = make_entries(after);
    // Rollback follows only a real change. Its own errors are ignored, and the caller gets the
    // first failure.
    if (!made && after != *before) {
        // Nothing changed, as on any failure: the record and the desktop's
        // files go back to what they were.
        (void)replace_file(record_, menu_record_text(*before), 0600);
        (void)make_entries(*before);
    }
    return made;
}

Status KdeNautilusEntries::make_entries(const MenuEntries& entries) const {
    // With no data home there is nothing to make, and that counts as success.
    if (data_home_.empty()) return {};
    Status made;
    // Only the first failure is kept, but every remaining file is still attempted.
    const auto failed = [&made](std::string what, const Status& why) {
        if (made) made = Err_text(what + " n'a pas pu être écrite : " + why.error());
    };
    const MenuEntry* script = nullptr;
    for (const Verb& verb : kVerbs) {
        const bool folders = verb.entry == &MenuEntries::folders;
        const auto& entry = entries.*verb.entry;
        // A verb with no entry loses its KDE file only if that file is ours.
        if (!entry) {
            remove_ours(kde_entry(folders));
            continue;
        }
        if (auto s = put(kde_entry(folders), kde_entry_text(entry->label, entry->program, folders)); !s)
            failed(folders ? "l'entrée de KDE pour les dossiers" : "l'entrée de KDE pour les fichiers", s);
        // The first present entry, in kVerbs order, gives the Nautilus script its name and
        // program.
        if (!script) script = &*entry;
    }

    const fs::path dir = nautilus_scripts();
    const std::string wanted = script ? script_name(script->label) : std::string();
    if (script) {
        if (auto s = put(dir / wanted, nautilus_script_text(script->program)); !s) {
            // Our script under its former name stays: the entry keeps working
            // under the label it had.
            failed("l'entrée de Nautilus « " + wanted + " »", s);
            // Returning here skips the cleanup below, so our script under its former name is not
            // removed.
            return made;
        }
    }
    std::error_code ec;
    // With no entries wanted is empty, so every script of ours goes; otherwise all of ours except
    // the wanted one, such as a script left under a former label. A missing scripts folder gives
    // no iteration.
    for (const auto& file : fs::directory_iterator(dir, ec)) {
        if (file.path().filename() != wanted) remove_ours(file.path());
    }
    return made;
}

}  // namespace qm::platform
