/*
 * Implements the kept-vault fixture's helpers over the core fixture. Sources are written into the
 * home folder, then protected and listed through call_core, and each item is restored into a
 * folder of its own under the test folder. put_back_file puts an older copy of the vault file
 * back, either by an atomic write or by overwriting the file in place, retrying while a new file
 * is renamed over the name. start_on mounts a small file system for the full-disk case before the
 * core starts. lock_unwritable then makes the data folder unwritable around a lock and makes it
 * writable again afterwards.
 */
#include "support/kept_vault_fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "store/atomic.hpp"
#include "store/kept_file.hpp"
#include "store/vault_file.hpp"
#include "support/file_text.hpp"
#include "support/tree_snapshot.hpp"

namespace qm::test {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

bool put_back_file(const fs::path& file, const std::vector<std::uint8_t>& older, PutBack how) {
    // The Renamed case uses the store's own atomic write.
    if (how == PutBack::Renamed) return static_cast<bool>(store::write_atomic(file, older));
    // Into the file at the name once the write ends: one the program
    // renamed over it meanwhile gets the copy in its turn.
    for (int tries = 0; tries < 20; ++tries) {
        // Opened without O_TRUNC and written from offset 0, so the file keeps its inode and size;
        // bytes past the copy's length stay as they are.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        std::size_t done = 0;
        while (done < older.size()) {
            const ssize_t n = ::pwrite(fd, older.data() + done, older.size() - done, static_cast<off_t>(done));
            // A failed or zero-length write ends the loop, and a short total then returns false.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // Compares the inode written to with the one now at the name. If they differ, a new file
        // was renamed over the name during the write, and the loop writes again into that one, up
        // to 20 tries.
        struct stat written {}, named {};
        const bool still_named = ::fstat(fd, &written) == 0 && ::stat(file.c_str(), &named) == 0 &&
                                 written.st_ino == named.st_ino;
        ::close(fd);
        if (done != older.size()) return false;
        if (still_named) return true;
    }
    return false;
}

// Lets gtest print the parameter by name in test names and failure messages.
void PrintTo(Unwritable u, std::ostream* os) { *os << (u == Unwritable::ReadOnly ? "ReadOnly" : "FullDisk"); }

std::vector<std::uint8_t> KeptVaultFixture::file_bytes() {
    auto bytes = store::read_vault_file(data());
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? std::move(bytes).value() : std::vector<std::uint8_t>{};
}

// An empty content writes the file's own name instead: source("a.txt") holds "a.txt".
fs::path KeptVaultFixture::source(const std::string& name, std::string content) {
    write_test_file(home() / name, content.empty() ? name : content);
    return home() / name;
}

std::vector<fs::path> KeptVaultFixture::sources(const std::string& stem, int n) {
    std::vector<fs::path> out;
    for (int i = 0; i < n; ++i) out.push_back(source(stem + std::to_string(i) + ".txt"));
    return out;
}

// An unsuccessful call is recorded as a test failure and answers an empty array, so callers see no
// answers at all.
json KeptVaultFixture::protect(const std::vector<fs::path>& files, commands::Core* program) {
    json paths = json::array();
    for (const auto& f : files) paths.push_back(f.string());
    auto r = call_core(program ? *program : *core, "protect", {{"paths", paths}});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : json::array();
}

void KeptVaultFixture::protect_all(const std::vector<fs::path>& files) {
    const json answer = protect(files);
    ASSERT_EQ(answer.size(), files.size());
    for (const auto& a : answer) EXPECT_EQ(a["ok"], true) << a.dump();
}

json KeptVaultFixture::list(commands::Core* program) {
    auto r = call_core(program ? *program : *core, "list_items");
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : json::array();
}

std::vector<std::string> KeptVaultFixture::listed(commands::Core* program) {
    std::vector<std::string> names;
    for (const auto& item : list(program)) {
        if (blobs_checked) {
            EXPECT_TRUE(item["stored"].get<bool>()) << item.dump();
        }
        names.push_back(item["name"]);
    }
    // Sorted so that comparisons do not depend on the order of the listing.
    std::sort(names.begin(), names.end());
    return names;
}

std::string KeptVaultFixture::restored(const json& item) {
    // Each item goes into a folder named by its id, so two items with the same name do not
    // collide. restore_item answers the restored file's path, whose bytes are read back.
    const fs::path dest = dir / "restored" / item["id"].get<std::string>();
    fs::create_directories(dest);
    auto r = call("restore_item", {{"id", item["id"]}, {"dest", dest.string()}});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? file_text(r.value().get<std::string>()) : std::string();
}

// Each restored pair is erased from wanted once matched, so a pair given twice needs two matching
// items. With step 2, only items 0, 2, 4 and so on are restored.
void KeptVaultFixture::expect_holds(std::vector<Holding> wanted, std::size_t step) {
    std::vector<std::string> names;
    for (const auto& w : wanted) names.push_back(w.first);
    std::sort(names.begin(), names.end());
    ASSERT_EQ(listed(), names);
    const json items = list();
    for (std::size_t i = 0; i < items.size(); i += step) {
        const Holding got{items[i]["name"], restored(items[i])};
        const auto match = std::find(wanted.begin(), wanted.end(), got);
        if (match == wanted.end()) {
            ADD_FAILURE() << got.first << " restored as « " << got.second << " »";
            continue;
        }
        wanted.erase(match);
    }
}

int KeptVaultFixture::replaced() {
    int n = 0;
    // Counts the security entries whose detail is the store's put-back marker.
    for (const auto& e : journal()) n += e.kind == "security" && e.detail == store::kPutBackDetail;
    return n;
}

void KeptVaultFixture::unlock(const char* password) {
    auto r = call("unlock", {{"password", password}});
    ASSERT_TRUE(r.ok()) << r.error();
}

void KeptVaultFixture::start_on(Unwritable how) {
    unwritable = how;
    if (how == Unwritable::FullDisk) {
        // The small file system is mounted over the data folder before SetUp starts the core, so
        // the vault is created on it. A skip returns at once and the core never starts.
        disk = std::make_unique<SmallFs>(data(), 16 << 20);
        if (!disk->mounted()) GTEST_SKIP() << kNeedsMountText;
    }
    CoreFixture::SetUp();
}

bool KeptVaultFixture::lock_unwritable(const std::function<void()>& while_unwritable) {
    {
        // The read-only bind lives only in this scope, so it is released before returning. The
        // callback runs while the folder is still unwritable. If the bind cannot be mounted, the
        // function returns false without locking.
        std::unique_ptr<ReadOnlyBind> read_only;
        if (unwritable == Unwritable::ReadOnly) {
            read_only = std::make_unique<ReadOnlyBind>(data());
            if (!read_only->mounted()) return false;
        } else {
            fill_up(data());
        }
        EXPECT_TRUE(call("lock").ok());
        EXPECT_FALSE(unlocked());
        if (while_unwritable) while_unwritable();
    }
    // Removing the filler frees the full disk again for the test's later steps.
    if (unwritable == Unwritable::FullDisk) fs::remove(data() / "filler");
    return true;
}

}  // namespace qm::test
