/*
 * Gives tests an unlocked vault in a temporary folder. The constructor builds the shared
 * application state over data and blob folders there, initialises the store, creates a vault on
 * half 0 and unlocks it. lock and unlock reproduce only the session changes of the real steps and
 * bump the epoch each time. The other helpers read or replace half 0's index and journal under the
 * master key and throw on any failure.
 */
#include "support/open_vault.hpp"

#include <algorithm>
#include <stdexcept>

#include "store/kept_file.hpp"
#include "store/vault_file.hpp"

namespace qm::test {

OpenVault::OpenVault() {
    state = std::make_unique<app::AppState>(dir / "data", dir / "local" / "blobs", crypto::kTestKdf, clock);
    if (auto r = store::init_store(state->store); !r) throw std::runtime_error(r.error().text());
    vault = create_test_vault(state->store, 0, "Orange-Vélo-42!");
    unlock();
}

void OpenVault::lock() {
    {
        // The session is cleared under its lock, which is released before the kept vault file is
        // closed.
        auto s = state->session.lock();
        s->session_key.reset();
        s->config.reset();
        s->store_half.reset();
        ++s->epoch;
    }
    store::close_kept_vault_file(state->store);
}

void OpenVault::unlock() {
    // An unlock reads the file at the name and opens the vault from it.
    if (auto read = store::VaultFileCopy::read(state->store.dir)) store::adopt_vault_file(state->store, std::move(read).value(), 0);
    auto s = state->session.lock();
    s->session_key = vault.master;
    s->config = vault.config;
    s->store_half = 0;
    // The kept file opens while the session lock is still held, before the epoch moves.
    store::open_kept_vault_file(state->store, 0);
    ++s->epoch;
}

void OpenVault::set_index(const std::vector<store::IndexItem>& items) {
    if (auto r = store::save_index(state->store, 0, vault.master, items); !r)
        throw std::runtime_error(r.error().text());
}

void OpenVault::leave_index_room(std::size_t entries, const store::IndexItem& like,
                                 std::optional<std::ptrdiff_t> slack) {
    // Each further entry costs its compact size plus one byte for the separating comma.
    const std::size_t entry = record::dump_compact(record::write_record(like)).size() + 1;  // and its comma
    store::IndexItem big{"00000000000000aa", "", "/x.qmre", "/x", "", crypto::ItemKind::File, 1, 1, 1, std::nullopt};
    const std::size_t base = record::to_compact(std::vector<store::IndexItem>{big}).size();
    const std::ptrdiff_t left = slack ? *slack : static_cast<std::ptrdiff_t>(entry / 2);
    // The base is measured with an empty name, and each 'n' adds one byte. With a max payload of
    // 1000, a base of 100, an entry of 50, 2 entries and no slack, left is 25 and the name gets
    // 775 'n's. That leaves 125 bytes: room for two entries and half a third.
    big.name.assign(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(store::kIndexRegion.max_payload() - base -
                                                                          entries * entry) -
                                             left),
                    'n');
    set_index({big});
}

std::vector<store::IndexItem> OpenVault::index() {
    auto r = store::load_index(state->store.dir, 0, vault.master);
    if (!r) throw std::runtime_error(r.error().text());
    return std::move(r).value();
}

std::vector<store::Entry> OpenVault::journal() {
    auto r = store::load_journal(state->store.dir, 0, vault.master);
    if (!r) throw std::runtime_error(r.error().text());
    return std::move(r).value();
}

std::vector<std::string> OpenVault::journal_details() {
    std::vector<std::string> d;
    // The details keep the journal's stored order.
    for (auto& e : journal()) d.push_back(e.detail);
    return d;
}

bool OpenVault::journal_has(const std::string& detail) {
    auto d = journal_details();
    return std::find(d.begin(), d.end(), detail) != d.end();
}

}  // namespace qm::test
