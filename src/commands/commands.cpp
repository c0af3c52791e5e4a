// The command table: every name the page may call, whether it answers at once
// on the caller's thread or as a task, and its body.
#include "commands/cmd_applock.hpp"
#include "commands/cmd_auth.hpp"
#include "commands/cmd_disguise.hpp"
#include "commands/cmd_features.hpp"
#include "commands/cmd_files.hpp"
#include "commands/cmd_import.hpp"
#include "commands/cmd_items.hpp"
#include "commands/cmd_journal.hpp"
#include "commands/cmd_list.hpp"
#include "commands/cmd_pick.hpp"
#include "commands/cmd_pin.hpp"
#include "commands/cmd_presence.hpp"
#include "commands/cmd_protect.hpp"
#include "commands/cmd_recovery.hpp"
#include "commands/cmd_restore.hpp"
#include "commands/cmd_second_vault.hpp"
#include "commands/cmd_session.hpp"
#include "commands/cmd_settings.hpp"
#include "commands/cmd_shell_menu.hpp"
#include "commands/cmd_totp.hpp"
#include "commands/cmd_update.hpp"
#include "commands/dispatcher.hpp"

namespace qm::commands {

// find_command scans this table linearly for an exact name, so a duplicate name would be shadowed
// by its first entry. Inline entries run on the caller's thread and have answered before
// invoke_handler returns. Task entries are spawned on the runtime and answer later from a worker,
// so moving an entry between modes changes the thread its body runs on. Unlocking, recovery,
// protecting, restoring and the pickers are all listed as tasks. A name missing from this table
// gets command_not_found's answer.
std::span<const Command> command_table() {
    static const Command kTable[] = {
        {"status", Mode::Inline, cmd_status},
        {"activity", Mode::Inline, cmd_activity},
        {"lock", Mode::Inline, cmd_lock},
        {"take_pending_paths", Mode::Inline, cmd_take_pending_paths},
        {"get_features", Mode::Inline, cmd_get_features},
        {"intruder_photos", Mode::Inline, cmd_intruder_photos},
        {"get_appearance", Mode::Inline, cmd_get_appearance},
        {"app_lock_pending", Mode::Inline, cmd_app_lock_pending},
        {"app_lock_allow", Mode::Inline, cmd_app_lock_allow},
        {"second_vault_status", Mode::Inline, cmd_second_vault_status},
        {"list_disguise_presets", Mode::Inline, cmd_list_disguise_presets},
        {"setup_cancel", Mode::Inline, cmd_setup_cancel},
        {"migration_key", Mode::Inline, cmd_migration_key},
        {"recovery_dismiss", Mode::Inline, cmd_recovery_dismiss},
        {"cancel_totp", Mode::Inline, cmd_cancel_totp},
        {"totp_setup", Mode::Inline, cmd_totp_setup},
        {"totp_setup_cancel", Mode::Inline, cmd_totp_setup_cancel},
        {"totp_status", Mode::Inline, cmd_totp_status},
        {"inspect_qmre", Mode::Inline, cmd_inspect_qmre},
        {"reveal", Mode::Inline, cmd_reveal},
        {"get_settings", Mode::Inline, cmd_get_settings},
        {"autostart_status", Mode::Inline, cmd_autostart_status},
        {"shell_status", Mode::Inline, cmd_shell_status},
        {"shell_register", Mode::Inline, cmd_shell_register},
        {"shell_unregister", Mode::Inline, cmd_shell_unregister},
        {"unlock", Mode::Task, cmd_unlock},
        {"recover", Mode::Task, cmd_recover},
        {"unlock_pin", Mode::Task, cmd_unlock_pin},
        {"pin_set", Mode::Task, cmd_pin_set},
        {"pin_disable", Mode::Task, cmd_pin_disable},
        {"setup_begin", Mode::Task, cmd_setup_begin},
        {"setup_confirm", Mode::Task, cmd_setup_confirm},
        {"regenerate_recovery", Mode::Task, cmd_regenerate_recovery},
        {"export_recovery_pdf", Mode::Task, cmd_export_recovery_pdf},
        {"second_vault_delete", Mode::Task, cmd_second_vault_delete},
        {"second_vault_forget", Mode::Task, cmd_second_vault_forget},
        {"journal_list", Mode::Task, cmd_journal_list},
        {"journal_clear", Mode::Task, cmd_journal_clear},
        {"set_settings", Mode::Task, cmd_set_settings},
        {"check_update", Mode::Task, cmd_check_update},
        {"install_update", Mode::Task, cmd_install_update},
        {"protect", Mode::Task, protect},
        {"list_items", Mode::Task, list_items},
        {"restore_item", Mode::Task, restore_item},
        {"migrate_items", Mode::Task, migrate_items},
        {"forget_item", Mode::Task, forget_item},
        {"open_readonly", Mode::Task, open_readonly},
        {"pick_folder", Mode::Task, pick_folder},
        {"pick_qmre", Mode::Task, pick_qmre},
        {"unlock_hello", Mode::Task, cmd_unlock_hello},
        {"hello_status", Mode::Task, cmd_hello_status},
        {"hello_set", Mode::Task, cmd_hello_set},
        {"set_features", Mode::Task, cmd_set_features},
        {"pick_watch_folder", Mode::Task, pick_watch_folder},
        {"pick_locked_app", Mode::Task, pick_locked_app},
        {"totp_enable", Mode::Task, cmd_totp_enable},
        {"totp_disable", Mode::Task, cmd_totp_disable},
        {"unlock_totp", Mode::Task, cmd_unlock_totp},
    };
    // The function-local static array is built once, on the first call, with thread-safe
    // initialisation, and lives until program exit. The returned span therefore stays valid, and
    // so do the Command pointers that find_command hands out and that spawned tasks capture. The
    // order of entries affects only how long a lookup takes.
    return kTable;
}

}  // namespace qm::commands
