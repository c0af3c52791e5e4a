/*
 * Serves the journal screens. Listing needs an unlocked vault, loads its pruned journal and
 * reverses it for display. Clearing checks the master password again, then replaces the whole
 * journal with one entry recording the clear.
 */
#include "auth/journal_view.hpp"

#include <algorithm>

#include "auth/recheck.hpp"
#include "auth/status.hpp"
#include "auth/unlock.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"

namespace qm::auth {

Result<std::vector<store::Entry>, std::string> journal_list(app::App& app) {
    app::AppState& st = app.state();
    auto open = app::require_unlocked(st);
    if (!open) return Err{std::move(open).error()};
    auto kept = store::load_journal_pruned(st.store, open->half, open->key, app.clock());
    if (!kept) return Err(kept.error().text());
    std::vector<store::Entry> entries = std::move(kept).value();
    // Reversed in place, so the caller gets the newest entry first.
    std::reverse(entries.begin(), entries.end());
    return entries;
}

Status journal_clear(app::App& app, SecretString password) {
    auto checked = verify_master_password(app, std::move(password), kPurposeJournalClear);
    if (!checked) return Err{std::move(checked).error()};
    app::AppState& st = app.state();
    // The vault may have been locked while the password was being checked. In that case the clear
    // is refused rather than written with keys the session no longer holds.
    if (!still_open(*st.session.lock(), *checked)) return Err(std::string(app::kVaultLockedFirstText));
    // The clearing and its own entry are one rewrite: no moment where the
    // journal is empty, and no entry slips in between.
    const store::Entry cleared{unix_now(app.clock()), "security", kJournalClearedDetail, kMethodPassword};
    // A span of one: the cleared entry becomes the journal's whole content in the same rewrite.
    if (auto r = store::replace_journal(st.store, checked->half, checked->key, std::span(&cleared, 1)); !r)
        return Err(r.error().text());
    return {};
}

}  // namespace qm::auth
