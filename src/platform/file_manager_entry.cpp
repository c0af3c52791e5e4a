/*
 * In-memory menu entries behind one mutex. Each change runs its edit under the lock, so concurrent
 * changes cannot interleave.
 */
#include "platform/file_manager_entry.hpp"

namespace qm::platform {

Result<MenuEntries, std::string> MemoryFileManagerEntries::read() {
    std::lock_guard lock(mutex_);
    return entries_;
}

Status MemoryFileManagerEntries::change(const std::function<void(MenuEntries&)>& edit) {
    std::lock_guard lock(mutex_);
    // Counted before the failure check, so refused changes count too and leave the entries
    // untouched.
    ++changes_;
    if (!failure_.empty()) return Err_text(failure_);
    edit(entries_);
    return {};
}

std::size_t MemoryFileManagerEntries::changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

void MemoryFileManagerEntries::fail_changes_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
}

}  // namespace qm::platform
