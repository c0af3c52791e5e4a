#include "commands/cmd_import.hpp"

#include <sys/stat.h>

#include <mutex>

#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "crypto/encoding.hpp"
#include "crypto/protected_file.hpp"
#include "ops/progress.hpp"
#include "ops/protect.hpp"
#include "ops/wipe.hpp"
#include "store/paths.hpp"
#include "store/vault_file.hpp"

namespace qm::lib {
namespace fs = std::filesystem;
using crypto::CryptoError;

namespace {

bool same_qmre_path(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x < 0x80 && y < 0x80 ? std::tolower(x) != std::tolower(y) : x != y) return false;
    }
    return true;
}

bool is_pending_for(const store::IndexItem& e, const std::string& path) {
    return e.blob.empty() && same_qmre_path(e.qmre_path, path);
}

Result<crypto::FileHeader, CryptoError> read_old_header(const std::string& path, const Key32& key) {
    auto file = crypto::FileSource::open(path, 8192);
    if (!file) return Err(crypto::map_io_error(std::move(file).error()));
    return crypto::read_header(file.value(), key, std::nullopt);
}

// Errors once the import is under way.
std::string import_error_text(const CryptoError& e) {
    if (e.kind() == CryptoError::Kind::Auth || e.kind() == CryptoError::Kind::WrongVault) return kQmreAuthText;
    return e.text();
}

}  // namespace

std::string original_path_from_qmre(const std::string& path) {
    auto slash = path.rfind('/');
    std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string_view comp = std::string_view(path).substr(start);
    auto dot = comp.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || comp.size() - dot != 5) return path;
    std::string ext(comp.substr(dot + 1));
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != "qmre") return path;
    return path.substr(0, start + dot);
}

Result<store::IndexItem, std::string> import_qmre_file(App& app, const Key32& key, int half, const std::string& path) {
    AppState& state = app.state();
    std::lock_guard op(state.op_lock);

    std::optional<std::string> matched_id;
    {
        std::lock_guard index_lock(state.store_lock);
        auto items = store::load_index(state.store.dir, half, key);
        if (!items) return Err(items.error().text());
        for (const auto& e : items.value())
            if (is_pending_for(e, path)) {
                matched_id = e.id;
                break;
            }
    }
    if (!matched_id) {
        auto file = crypto::FileSource::open(path, 8192);
        if (!file) return Err(std::string(kQmreMissingText));
        if (!crypto::read_header(file.value(), key, std::nullopt)) return Err(std::string(kQmreForeignText));
    }
    if (auto r = store::init_store(state.store); !r) return Err(r.error().text());

    const std::string blob_name = crypto::new_id();
    const fs::path target = store::blob_path(state.store.blobs_dir, blob_name);
    auto old = read_old_header(path, key);
    if (!old) return Err(import_error_text(old.error()));
    const crypto::Metadata meta = old.value().metadata;
    if (struct stat st; ::stat(target.c_str(), &st) == 0)
        return Err(ops::blob_exists_error(target, false).text());
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Err(import_error_text(crypto::map_io_error(crypto::IoError::from_errno(errno))));
    const ops::FileStamp stamp = ops::FileStamp::of(st);

    const fs::path tmp = ops::blob_temp_path(target);
    auto written = ops::write_protected_temp(tmp, key, meta, [&](ops::ByteSink& out) -> ops::CryptoStatus {
        auto file = crypto::FileSource::open(path, 1 << 20);
        if (!file) return Err(crypto::map_io_error(std::move(file).error()));
        ops::ProgressReader counted(file.value(), static_cast<std::uint64_t>(st.st_size),
                                    ops::progress_reporter(app, path, "import"));
        auto header = crypto::read_header_buffered(counted, key, std::nullopt);
        if (!header) return Err(std::move(header).error());
        crypto::DecryptReader reader(std::move(header).value(), counted);
        std::vector<std::uint8_t> buf(8192);
        if (auto r = crypto::copy_stream(reader, out, buf); !r) return Err(crypto::map_io_error(std::move(r).error()));
        return std::monostate{};
    });
    if (!written) {
        ::unlink(tmp.c_str());
        return Err(import_error_text(written.error()));
    }
    if (auto r = ops::verify_and_place(tmp, target, key, written.value()); !r) return Err(import_error_text(r.error()));

    auto wiped = ops::wipe_file_if_unchanged(path, stamp);
    if (wiped && !wiped.value()) {
        // Changed since it was read: the new blob does not hold what would be wiped.
        ::unlink(target.c_str());
        return Err(CryptoError::verify().text());
    }

    store::IndexItem item{matched_id.value_or(crypto::random_hex(8)),
                          blob_name,
                          "",
                          original_path_from_qmre(path),
                          meta.name,
                          meta.kind,
                          meta.size,
                          meta.file_count,
                          meta.protected_at,
                          meta.modified};
    {
        std::lock_guard index_lock(state.store_lock);
        auto items = store::load_index(state.store.dir, half, key);
        if (!items) return Err(index_failure_text("Index illisible", items.error().text(), target));
        std::erase_if(items.value(), [&](const store::IndexItem& e) { return is_pending_for(e, path); });
        items.value().push_back(item);
        if (auto saved = store::save_index(state.store, half, key, items.value()); !saved)
            return Err(index_failure_text("Index non enregistré", saved.error().text(), target));
    }
    log_event_or_pend(state, "protect", "Importé dans le coffre : " + item.name, "");
    if (!wiped) return Err(crypto::map_io_error(std::move(wiped).error()).text());
    return item;
}

std::vector<OpResult> migrate_items_task(App& app, const std::vector<std::string>& paths, Key32 key, int half) {
    std::vector<OpResult> results;
    for (const auto& p : paths) {
        auto r = import_qmre_file(app, key, half, p);
        if (r)
            results.push_back(OpResult{p, true, "« " + r.value().name + " » importé dans le coffre."});
        else
            results.push_back(OpResult{p, false, std::move(r).error()});
    }
    key.wipe();
    return results;
}

CommandResult migrate_items(App& app, Args&) {
    auto vault = require_unlocked(app.state());
    if (!vault) return Err(std::move(vault).error());
    std::vector<std::string> paths;
    {
        std::lock_guard index_lock(app.state().store_lock);
        auto items = store::load_index(app.state().store.dir, vault.value().half, vault.value().key);
        if (!items) return Err(items.error().text());
        for (const auto& e : items.value()) {
            struct stat st;
            if (e.blob.empty() && !e.qmre_path.empty() && ::stat(e.qmre_path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                paths.push_back(e.qmre_path);
        }
    }
    auto results = app.runtime().blocking([&app, paths, key = vault.value().key, half = vault.value().half]() {
        return migrate_items_task(app, paths, key, half);
    });
    if (!results) return Err(std::move(results).error());
    return op_results_json(results.value());
}

}  // namespace qm::lib
