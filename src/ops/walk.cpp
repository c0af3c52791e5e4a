/*
 * Visits a tree depth-first with an explicit stack of frames, each holding one directory's full
 * listing and the index of its next entry. The callback sees each entry before a directory is
 * listed and pushed, so it can act on a directory before its contents are read. Listing opens
 * directories without following links and stats entries relative to the open descriptor. Counting
 * files and removing a tree are both built on this walk.
 */
#include "ops/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "ops/names.hpp"

namespace qm::ops {
namespace fs = std::filesystem;

// Any mode that is not a directory, link or regular file comes out as Special.
EntryType entry_type(mode_t mode) {
    if (S_ISDIR(mode)) return EntryType::Directory;
    if (S_ISLNK(mode)) return EntryType::Link;
    // FIFOs, sockets and device nodes are neither archived nor wiped: reading a
    // FIFO blocks and overwriting a device node would destroy what lies behind it.
    if (S_ISREG(mode)) return EntryType::File;
    return EntryType::Special;
}

namespace {

// Keeps the error kind derived from errno and puts the path, made printable, before its text.
IoError walk_error(const fs::path& p, int err) {
    auto e = IoError::from_errno(err);
    return IoError(e.kind(), "« " + lossy_utf8(p.native()) + " » : " + e.text());
}

struct Listed {
    std::string name;
    struct stat st;
};

// Lists one directory completely before its entries are visited, so that deep
// trees never hold more than one directory descriptor open.
Result<std::vector<Listed>, IoError> list_dir(const fs::path& dir) {
    // O_NOFOLLOW makes the open fail if a link was put in place of the directory after it was
    // stat'ed.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Err{walk_error(dir, errno)};
    // Once fdopendir succeeds, closedir closes fd, so fd is closed by hand only when it fails.
    DIR* d = ::fdopendir(fd);
    if (!d) {
        int e = errno;
        ::close(fd);
        return Err{walk_error(dir, e)};
    }
    std::vector<Listed> out;
    for (;;) {
        // readdir returns null both at the end and on error; only a reset errno tells them apart.
        errno = 0;
        dirent* de = ::readdir(d);
        if (!de) {
            if (errno != 0) {
                int e = errno;
                ::closedir(d);
                return Err{walk_error(dir, e)};
            }
            break;
        }
        std::string_view n = de->d_name;
        if (n == "." || n == "..") continue;
        Listed l{std::string(n), {}};
        if (::fstatat(fd, de->d_name, &l.st, AT_SYMLINK_NOFOLLOW) != 0) {
            int e = errno;
            ::closedir(d);
            return Err{walk_error(dir / l.name, e)};
        }
        out.push_back(std::move(l));
    }
    ::closedir(d);
    return out;
}

}  // namespace

IoStatus walk_tree(const fs::path& root, const WalkFn& fn) {
    WalkEntry top{root, "", EntryType::Directory, {}};
    // lstat, so a root that is a link is reported as Link and never descended into.
    if (::lstat(root.c_str(), &top.st) != 0) return Err{walk_error(root, errno)};
    top.type = entry_type(top.st.st_mode);
    if (auto r = fn(top); !r) return r;
    if (top.type != EntryType::Directory) return {};

    struct Frame {
        fs::path dir;
        std::string rel;
        std::vector<Listed> entries;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    auto listed = list_dir(root);
    if (!listed) return Err{std::move(listed).error()};
    stack.push_back(Frame{root, "", std::move(listed).value()});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.entries.size()) {
            stack.pop_back();
            continue;
        }
        // l and f point into stack storage that push_back below may move; e therefore holds its
        // own copies.
        Listed& l = f.entries[f.next++];
        // For rel "a" and name "b", rel becomes "a/b"; directly under the root it is just "b".
        WalkEntry e{f.dir / l.name, f.rel.empty() ? l.name : f.rel + "/" + l.name, entry_type(l.st.st_mode), l.st};
        if (auto r = fn(e); !r) return r;
        if (e.type == EntryType::Directory) {
            auto sub = list_dir(e.path);
            if (!sub) return Err{std::move(sub).error()};
            stack.push_back(Frame{std::move(e.path), std::move(e.rel), std::move(sub).value()});
        }
    }
    return {};
}

Result<FolderCount, IoError> count_folder_files(const fs::path& folder) {
    FolderCount c;
    auto r = walk_tree(folder, [&](const WalkEntry& e) -> IoStatus {
        if (e.type == EntryType::File) {
            ++c.files;
            c.bytes += static_cast<std::uint64_t>(e.st.st_size);
        }
        return {};
    });
    if (!r) return Err{std::move(r).error()};
    return c;
}

void remove_tree(const fs::path& root) {
    (void)walk_tree(root, [](const WalkEntry& e) -> IoStatus {
        // Runs before the walk lists this directory, so the added bits already apply to its
        // listing.
        if (e.type == EntryType::Directory && !(e.st.st_mode & S_IWUSR))
            ::chmod(e.path.c_str(), (e.st.st_mode & 07777) | S_IWUSR | S_IXUSR);
        return {};
    });
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing; its failure is ignored.
    fs::remove_all(root, ec);
}

}  // namespace qm::ops
