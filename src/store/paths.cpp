/*
 * Finds the program's folders from an environment lookup that is passed in rather than read
 * directly. The data and local-data folders follow a Windows-style variable first, then the XDG
 * variable, then the home folder. The work folder is the runtime folder, or a per-user one under
 * the temporary folder. from_environment joins these, makes the work folder private, and refuses
 * data folders that lie inside it.
 */
#include "store/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "crypto/error.hpp"

namespace qm::store {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFolder = "Quillmere";

// An empty variable counts as unset, so "HOME=" falls back to the password database.
std::optional<std::string> non_empty(const EnvLookup& env, const char* name) {
    auto v = env(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

// The XDG rule: a relative value is invalid and ignored.
std::optional<fs::path> xdg(const EnvLookup& env, const char* name) {
    auto v = non_empty(env, name);
    if (!v || !fs::path(*v).is_absolute()) return std::nullopt;
    return fs::path(*v);
}

// The password entry is looked up for the effective uid; a buffer too small for its strings makes
// getpwuid_r fail, which ends in the same error as a missing entry.
Result<fs::path, std::string> home(const EnvLookup& env) {
    if (auto h = non_empty(env, "HOME")) return fs::path(*h);
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] != '\0')
        return fs::path(found->pw_dir);
    return Err(std::string("Dossier personnel introuvable : HOME n'est pas défini."));
}

// With APPDATA=C:\x this gives C:\x/Quillmere. With no APPDATA and a relative XDG_CONFIG_HOME,
// HOME=/home/u gives /home/u/.config/Quillmere.
Result<fs::path, std::string> user_dir(const EnvLookup& env, const char* windows_var, const char* xdg_var,
                                       const char* home_relative) {
    if (auto v = non_empty(env, windows_var)) return fs::path(*v) / kFolder;
    if (auto x = xdg(env, xdg_var)) return *x / kFolder;
    auto h = home(env);
    if (!h) return Err(std::move(h).error());
    return *h / home_relative / kFolder;
}

// The path is made absolute against the working folder, or kept as given if that fails; "." and
// ".." are then resolved without touching the disk.
fs::path normal(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    if (ec) a = p;
    return a.lexically_normal();
}

// Compares whole components, so /a/bc is not within /a/b as a string prefix would claim; an empty
// component from a trailing separator on outer is skipped.
bool starts_with(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

}  // namespace

EnvLookup process_environment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    };
}

Result<fs::path, std::string> data_dir(const EnvLookup& env) {
    return user_dir(env, "APPDATA", "XDG_CONFIG_HOME", ".config");
}

Result<fs::path, std::string> local_data_dir(const EnvLookup& env) {
    return user_dir(env, "LOCALAPPDATA", "XDG_DATA_HOME", ".local/share");
}

// The uid suffix gives each user sharing /tmp a folder of their own, e.g. /tmp/Quillmere-1000; a
// relative TMPDIR is ignored like a relative XDG value.
fs::path temp_work_dir(const EnvLookup& env) {
    if (auto x = xdg(env, "XDG_RUNTIME_DIR")) return *x / kFolder;
    fs::path tmp = "/tmp";
    if (auto t = non_empty(env, "TMPDIR"); t && fs::path(*t).is_absolute()) tmp = *t;
    return tmp / (std::string(kFolder) + "-" + std::to_string(::geteuid()));
}

fs::path blob_path(const fs::path& blobs_dir, std::string_view id) { return blobs_dir / (std::string(id) + ".bin"); }

// Errors from making the parents are ignored, since mkdir reports any that matter; an existing
// folder is accepted and then checked like a new one.
Status ensure_private_dir(const fs::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Err(crypto::IoError::from_errno(errno).text());
    const std::string refused = "Dossier temporaire refusé : " + dir.string() +
                                " n'est pas un dossier privé de l'utilisateur (lien, fichier ou autre propriétaire).";
    // Checked through one descriptor opened without following a link, so the
    // folder cannot be swapped between the check and the narrowing.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return Err(refused);
        return Err(crypto::IoError::from_errno(errno).text());
    }
    struct stat st {};
    Status result;
    if (::fstat(fd, &st) != 0)
        result = Err(crypto::IoError::from_errno(errno).text());
    else if (st.st_uid != ::geteuid())
        result = Err(refused);
    else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        result = Err(crypto::IoError::from_errno(errno).text());
    ::close(fd);
    return result;
}

// A lexical match is tried first. Links are then resolved, so a folder reached through a link into
// outer also counts, while a failure to resolve either path counts as not within.
bool path_within(const fs::path& inner, const fs::path& outer) {
    if (starts_with(normal(inner), normal(outer))) return true;
    std::error_code e1, e2;
    const fs::path ci = fs::weakly_canonical(inner, e1);
    const fs::path co = fs::weakly_canonical(outer, e2);
    return !e1 && !e2 && starts_with(ci, co);
}

Result<Paths, std::string> Paths::from_environment(const EnvLookup& env) {
    auto data = data_dir(env);
    if (!data) return Err(std::move(data).error());
    auto local = local_data_dir(env);
    if (!local) return Err(std::move(local).error());
    Paths p{*data, *local, temp_work_dir(env)};
    // The work folder is made and narrowed before the containment check, and a failure there stops
    // startup.
    if (auto s = ensure_private_dir(p.temp_work); !s) return Err(std::string(s.error()));
    // A data folder inside the work folder is refused, since the refusal's own text says that
    // folder is emptied at each lock.
    for (const fs::path* f : {&p.data, &p.local_data})
        if (path_within(*f, p.temp_work))
            return Err("Le dossier " + f->string() + " se trouve dans le dossier temporaire " +
                       p.temp_work.string() + ", vidé à chaque verrouillage : démarrage refusé.");
    return p;
}

}  // namespace qm::store
