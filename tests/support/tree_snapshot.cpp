/*
 * Captures a folder tree as a map from relative path to kind, content, owner write and execute
 * bits and modification time, so that two trees compare with ==, and provides helpers to list a
 * folder, write files and set times.
 */
#include "support/tree_snapshot.hpp"

#include <sys/stat.h>
#include <fcntl.h>
#include <sys/time.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qm::test {
namespace fs = std::filesystem;

namespace {
NodeInfo info_of(const fs::path& p) {
    struct stat st;
    // lstat describes a link itself rather than its target; any failure throws with the path.
    if (::lstat(p.c_str(), &st) != 0) throw std::runtime_error("lstat " + p.string());
    NodeInfo n{};
    n.writable = st.st_mode & S_IWUSR;
    n.executable = st.st_mode & S_IXUSR;
    n.mtime = st.st_mtim.tv_sec;
    if (S_ISDIR(st.st_mode)) {
        n.kind = 'd';
    } else if (S_ISLNK(st.st_mode)) {
        n.kind = 'l';
        n.content = fs::read_symlink(p).string();
        // Link times are zeroed so that they never take part in comparisons.
        n.mtime = 0;
    } else if (S_ISREG(st.st_mode)) {
        n.kind = 'f';
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        n.content = s.str();
    } else {
        n.kind = 's';
    }
    return n;
}
}  // namespace

std::map<std::string, NodeInfo> snapshot_tree(const fs::path& root, bool with_root_time) {
    std::map<std::string, NodeInfo> out;
    out[""] = info_of(root);
    // Zeroing the root's time lets two roots whose times differ still compare equal.
    if (!with_root_time) out[""].mtime = 0;
    // A root that is not a folder yields only the entry "".
    if (out[""].kind != 'd') return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out[fs::relative(it->path(), root).string()] = info_of(it->path());
    return out;
}

std::vector<fs::path> dir_listing(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // An error ends the listing with what was read so far; sorting makes the order independent of
    // the directory's own.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

void write_test_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

void set_mtime(const fs::path& p, std::int64_t t) {
    struct timespec ts[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
    // Sets both the access and the modification time to t whole seconds, on a link itself rather
    // than its target; failure throws.
    if (::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) throw std::runtime_error("utimensat");
}

}  // namespace qm::test
