#pragma once
// An open vault in a temporary folder: the shared state unlocked on half 0
// of a fresh vault file made with the test KDF.
#include <filesystem>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "common/secret.hpp"
#include "platform/clock.hpp"
#include "store/index.hpp"
#include "store/journal.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_fixture.hpp"

namespace qm::test {

class OpenVault {
public:
    OpenVault();

    TempDir dir;
    platform::ManualClock clock{1'750'000'000};
    std::unique_ptr<app::AppState> state;
    TestVault vault;

    std::filesystem::path blobs() const { return state->store.blobs_dir; }

    // What lock_session and an unlock do to the session (its epoch included),
    // without their other steps.
    void lock();
    void unlock();

    void set_index(const std::vector<store::IndexItem>& items);
    // An index of one pending entry that leaves room for `entries` more
    // entries of the size of `like` and half of one, or `slack` bytes (fewer
    // than none when negative).
    void leave_index_room(std::size_t entries, const store::IndexItem& like,
                          std::optional<std::ptrdiff_t> slack = std::nullopt);
    std::vector<store::IndexItem> index();
    std::vector<store::Entry> journal();
    // The details of the open half's journal, in stored order.
    std::vector<std::string> journal_details();
    bool journal_has(const std::string& detail);
};

}  // namespace qm::test
