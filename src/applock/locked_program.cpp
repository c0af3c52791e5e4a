/*
 * Resolves each locked entry to the file it names now and, for a script, to the interpreter the
 * kernel would start, then lets ExaminedProcess test a running process against those targets.
 * Paths are compared only after normalise_app_path, and a script counts as running only at the
 * argument position the kernel, or a hand-typed interpreter call, gives it. is_self_or_ancestor
 * walks parent links up from this process.
 */
#include "applock/locked_program.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/child_process.hpp"

namespace qm::applock {

namespace {

namespace fs = std::filesystem;

// Deeper than any real process tree; a table that loops ends here.
constexpr int kMaxAncestors = 4096;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool blank(char c) { return c == ' ' || c == '\t'; }

// The first bytes of a regular file, read without waiting on anything else.
std::optional<std::string> read_head(const fs::path& path, std::size_t n) {
    // O_NONBLOCK so that opening a FIFO or device does not wait; only a regular file is then read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string head(n, '\0');
        ssize_t got;
        // One read, retried only on EINTR; a short read, such as all of a small file, is kept as
        // it is.
        do got = ::read(fd, head.data(), n);
        while (got < 0 && errno == EINTR);
        if (got >= 0) {
            head.resize(static_cast<std::size_t>(got));
            out = std::move(head);
        }
    }
    ::close(fd);
    return out;
}

// The path with every link resolved; the path itself when it names nothing.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path real = fs::canonical(p, ec);
    return ec ? p : real;
}

bool is_script(const fs::path& file) {
    const auto head = read_head(file, 2);
    return head && *head == "#!";
}

struct Interpreter {
    fs::path program;
    std::string argument;  // as the kernel hands it to the program
};

// Who the kernel starts for a script: the named program, or for
// "#!/usr/bin/env NAME" the program NAME that env looks up, which then sees
// no argument of env's. Anything subtler is not followed.
std::optional<Interpreter> interpreter_of(const Shebang& line) {
    // A relative interpreter path is not followed.
    if (line.interpreter.empty() || line.interpreter.front() != '/') return std::nullopt;
    Interpreter out;
    if (fs::path(line.interpreter).filename() == "env") {
        const std::string& name = line.argument;
        // An env argument that is an option, holds a blank or sets a variable (NAME=value) is
        // refused, since env would then not simply run NAME.
        if (name.empty() || name.front() == '-' || name.find_first_of(" \t=") != std::string::npos)
            return std::nullopt;
        auto found = platform::find_program(name);
        if (!found) return std::nullopt;
        out.program = *found;
    } else {
        out.program = line.interpreter;
        out.argument = line.argument;
    }
    std::error_code ec;
    out.program = fs::canonical(out.program, ec);
    // The interpreter must resolve to a regular file that is not itself a script; a nested
    // interpreter is not followed.
    if (ec || !fs::is_regular_file(out.program, ec) || is_script(out.program)) return std::nullopt;
    return out;
}

}  // namespace

std::optional<Shebang> parse_shebang(std::string_view head) {
    if (head.substr(0, 2) != "#!") return std::nullopt;
    // The line ends at the first newline or NUL after "#!".
    const auto end = head.find_first_of(std::string_view("\n\0", 2), 2);
    // With no end found, the line is whole only if the head is shorter than kShebangBytes, meaning
    // the file ended first; a full 256-byte head with no newline may be cut.
    const bool whole_line = end != std::string_view::npos || head.size() < kShebangBytes;
    std::string_view line = head.substr(2, end == std::string_view::npos ? head.npos : end - 2);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    // The interpreter runs to the first blank; everything past the blanks after it is one
    // argument. For example "#! /usr/bin/env  python3 -u" gives "/usr/bin/env" and "python3 -u".
    std::size_t name_end = 0;
    while (name_end < line.size() && !blank(line[name_end])) ++name_end;
    if (name_end == 0) return std::nullopt;
    // A name cut by the end of what the kernel reads is refused by the kernel too.
    if (!whole_line && name_end == line.size()) return std::nullopt;
    Shebang out;
    out.interpreter = std::string(line.substr(0, name_end));
    std::string_view arg = line.substr(name_end);
    while (!arg.empty() && blank(arg.front())) arg.remove_prefix(1);
    out.argument = std::string(arg);
    return out;
}

std::string normalise_app_path(std::string_view path) {
    std::string out(path);
    for (char& c : out) c = c == '/' ? '\\' : ascii_lower(c);
    return out;
}

bool digest_matches(std::string_view locked_hash, std::string_view digest) {
    // Lengths must match before letters are compared one by one, ignoring ASCII case.
    if (locked_hash.empty() || locked_hash.size() != digest.size()) return false;
    for (std::size_t i = 0; i < digest.size(); ++i)
        if (ascii_lower(locked_hash[i]) != ascii_lower(digest[i])) return false;
    return true;
}

LockedTarget locked_target(const vault::LockedApp& app) {
    LockedTarget t;
    t.app = &app;
    const fs::path file = resolved(app.path);
    t.file = normalise_app_path(file.string());
    // Read from the resolved file, so a link to a script is still taken as a script.
    const auto head = read_head(file, kShebangBytes);
    const auto line = head ? parse_shebang(*head) : std::nullopt;
    if (!line) return t;
    t.script = true;
    // A script whose interpreter cannot be followed keeps `script` set with an empty interpreter,
    // which script_cannot_be_recognised reports.
    if (auto interp = interpreter_of(*line)) {
        t.interpreter = normalise_app_path(interp->program.string());
        t.argument = std::move(interp->argument);
    }
    return t;
}

std::vector<LockedTarget> locked_targets(const std::vector<vault::LockedApp>& apps) {
    std::vector<LockedTarget> out;
    out.reserve(apps.size());
    for (const auto& a : apps) out.push_back(locked_target(a));
    return out;
}

bool script_cannot_be_recognised(const fs::path& file) {
    const vault::LockedApp app{file.string(), {}, {}};
    const LockedTarget t = locked_target(app);
    return t.script && t.interpreter.empty();
}

ExaminedProcess::ExaminedProcess(platform::ProcessTable& table, const platform::ProcessEntry& entry)
    : table_(table), entry_(entry), image_(normalise_app_path(entry.image.string())) {}

std::optional<fs::path> ExaminedProcess::running(const LockedTarget& target) {
    // A program matches by image alone; the command line is read only for a script's interpreter,
    // and at most once per process.
    if (target.file == image_) return entry_.image;
    if (target.interpreter.empty() || target.interpreter != image_) return std::nullopt;
    if (!read_) {
        read_ = true;
        args_ = table_.arguments(entry_.pid);
        cwd_ = table_.working_dir(entry_.pid);
    }
    // The kernel starts "interpreter [argument] script …"; by hand it is
    // "interpreter script …". Anywhere else the path is only data.
    const auto runs = [&](std::size_t i) -> std::optional<fs::path> {
        if (i >= args_.size() || args_[i].empty()) return std::nullopt;
        fs::path p = args_[i];
        // A relative argument is joined to the process's working folder; without that folder it
        // cannot be judged.
        if (p.is_relative()) {
            if (!cwd_) return std::nullopt;
            p = *cwd_ / p;
        }
        std::error_code ec;
        fs::path real = fs::canonical(p, ec);
        if (ec || normalise_app_path(real.string()) != target.file) return std::nullopt;
        return real;
    };
    if (auto file = runs(1)) return file;
    // With a shebang argument, as in "/usr/bin/python3 -u script", the script sits at index 2,
    // checked only when args[1] equals that argument.
    if (!target.argument.empty() && args_.size() > 2 && args_[1] == target.argument) return runs(2);
    return std::nullopt;
}

bool is_self_or_ancestor(platform::ProcessTable& table, std::uint32_t pid) {
    std::uint32_t at = platform::own_pid();
    // A bounded walk up parent links; a missing process, parent 0 or a process that is its own
    // parent ends the chain.
    for (int i = 0; i < kMaxAncestors; ++i) {
        if (at == pid) return true;
        const auto facts = table.facts(at);
        if (!facts || facts->parent == 0 || facts->parent == at) return false;
        at = facts->parent;
    }
    return false;
}

}  // namespace qm::applock
