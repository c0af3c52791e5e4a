/*
 * Holds the helpers that the fuzz targets and their seed maker share. The keys come from
 * fixed_key, so the seed maker and every target compute the same bytes: the journal private key is
 * tag 3, and its public half and its Base64 seal under master_key are derived from it. A scratch
 * folder for each process is made on first use and removed at exit. The file helpers overwrite
 * files and remove trees whatever their modes.
 */
#include "fuzz_common.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "platform/random.hpp"

namespace qm::fuzz {
namespace fs = std::filesystem;

Key32 fixed_key(std::uint8_t tag) {
    std::array<std::uint8_t, 32> bytes{};
    // The int sum wraps when cast to a byte, e.g. tag 3 at i = 20 gives 111 + 220 = 331, stored as
    // 75; tag 2 starts 74, 85, 96.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(tag * 37 + i * 11);
    return Key32(std::span<const std::uint8_t, 32>(bytes));
}

crypto::PublicKey32 journal_public() { return crypto::x25519_public(journal_private()); }

std::string journal_private_wrapped() {
    return crypto::base64_encode(crypto::seal(master_key(), journal_private().span(), crypto::kLabelJournalPrivate));
}

std::array<std::uint8_t, 32> signing_seed() {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 3));
    return seed;
}

namespace {

fs::path make_scratch() {
    platform::ensure_sodium();
    std::error_code ec;
    // /dev/shm is used only when it is a writable folder; otherwise the system temporary folder is
    // used.
    fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                                          : fs::temp_directory_path();
    std::string pattern = (base / "qm-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        // Every later helper builds on this folder, so a process that cannot make it stops here.
        std::abort();
    }
    return fs::path(pattern);
}

void remove_scratch() {
    std::error_code ec;
    fs::remove_all(scratch(), ec);
}

}  // namespace

const fs::path& scratch() {
    // Never destroyed: the clean-up at exit still needs the name.
    static const fs::path* root = [] {
        auto* p = new fs::path(make_scratch());
        // Registered once, inside the one-time initializer, so the folder is removed at most once
        // at exit.
        std::atexit(remove_scratch);
        return p;
    }();
    return *root;
}

void remove_tree(const fs::path& p) {
    std::error_code ec;
    // Extracted or restored folders may carry modes that forbid their own removal.
    if (fs::is_directory(p, ec) && !fs::is_symlink(p, ec)) {
        // Owner read, write and search are added to the top folder and to each subfolder that is
        // not a link, so remove_all can enter and empty them; errors are ignored.
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(p, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(p, ec);
}

fs::path fresh_folder(std::string_view name) {
    const fs::path p = scratch() / std::string(name);
    // Whatever an earlier run left under this name is removed first.
    remove_tree(p);
    fs::create_directories(p);
    return p;
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const fs::path& path, std::string_view text) { write_file(path, bytes_of(text)); }

void broken(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    // Abort, not exit, is what makes libFuzzer report a crash and keep the input.
    std::abort();
}

}  // namespace qm::fuzz
