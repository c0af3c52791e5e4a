/*
 * Asks the user to confirm their identity with the account password in a modal GTK dialog, and
 * checks it through PAM on a detached thread. A caller on a worker thread enters through
 * PamPresencePrompt, which moves onto the GTK thread with run_on_gtk_and_wait and blocks until the
 * shared Prompt answers through finish. Each check posts its verdict back to the GTK thread, so
 * Prompt's fields are only touched there. The dialog's signal and each running check hold the
 * Prompt by shared_ptr, which keeps it alive until both are done.
 */
#include "shell/presence_dialog.hpp"

#include <fmt/format.h>

#include <thread>

#include "common/secret.hpp"
#include "platform/linux/pam_password.hpp"
#include "shell/gtk_wait.hpp"

namespace qm::shell {
namespace {

using platform::PresenceAvailability;
using platform::PresenceResult;
using Outcome = Result<int, std::string>;


// One dialog on screen; lives until it has answered and the last PAM check
// that was started for it has reported back.
struct Prompt {
    // Called at most once, through finish; it carries the Outcome back to the waiting caller.
    std::function<void(Outcome)> answer;
    // Set by finish; once true, later verdicts, clicks and checks are all ignored.
    bool answered = false;
    // True while a PAM check runs: the entry and OK are greyed out, and check refuses to start a
    // second one.
    bool checking = false;
    // Refused passwords so far; reaching platform::kPresenceTries ends the prompt with
    // RetriesExhausted.
    int tries = 0;
    std::string user;
    // Null before the dialog is built (the user name is empty) and after finish has destroyed it.
    GtkWidget* dialog = nullptr;
    GtkWidget* entry = nullptr;
    GtkWidget* message = nullptr;
};

// Answers once, then destroys the dialog if one was built; a later call returns at once, so a
// cancel that lands while a check runs keeps the first answer.
void finish(const std::shared_ptr<Prompt>& p, Outcome outcome) {
    if (p->answered) return;
    p->answered = true;
    // GCC 12 takes the text of an outcome that holds a number for read while
    // unset once this is inlined into the dialog's handler: a false alarm.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    p->answer(std::move(outcome));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    if (p->dialog) gtk_widget_destroy(p->dialog);
    p->dialog = nullptr;
}

std::string tries_left_text(int left) {
    // With left = 1 this reads "encore 1 essai."; with left = 2 it reads "encore 2 essais.".
    return fmt::format("Mot de passe du compte incorrect : encore {} essai{}.", left, left > 1 ? "s" : "");
}

void set_busy(const std::shared_ptr<Prompt>& p, bool busy) {
    p->checking = busy;
    // Greys out both the entry and the OK response, so Enter cannot trigger the default response
    // while a check runs.
    gtk_widget_set_sensitive(p->entry, !busy);
    gtk_dialog_set_response_sensitive(GTK_DIALOG(p->dialog), GTK_RESPONSE_OK, !busy);
}

// Ignored after a cancel. Each refusal counts a try: after the first one the label shows
// kPresenceTries minus 1 tries left, and the entry takes the focus again.
void on_checked(const std::shared_ptr<Prompt>& p, const platform::PamCheck& r) {
    if (p->answered) return;
    set_busy(p, false);
    switch (r.verdict) {
        case platform::PamVerdict::Verified: return finish(p, static_cast<int>(PresenceResult::Verified));
        // A PAM failure answers with an error text rather than a result code, ending the prompt.
        case platform::PamVerdict::Failed: return finish(p, Err{"Vérification du compte impossible : " + r.message});
        case platform::PamVerdict::Refused:
            if (++p->tries >= platform::kPresenceTries)
                return finish(p, static_cast<int>(PresenceResult::RetriesExhausted));
            gtk_label_set_text(GTK_LABEL(p->message), tries_left_text(platform::kPresenceTries - p->tries).c_str());
            gtk_widget_grab_focus(p->entry);
            return;
    }
}

void check(const std::shared_ptr<Prompt>& p) {
    if (p->checking || p->answered) return;
    // The typed text goes to SecretString::take and the entry is cleared before the thread starts,
    // so the password does not stay in the widget.
    std::string typed = gtk_entry_get_text(GTK_ENTRY(p->entry));
    SecretString password = SecretString::take(typed);
    gtk_entry_set_text(GTK_ENTRY(p->entry), "");
    gtk_label_set_text(GTK_LABEL(p->message), "");
    set_busy(p, true);
    // PAM may wait seconds after a wrong password: never on the GTK thread.
    std::thread([p, user = p->user, password = std::move(password)] {
        const auto r = platform::check_account_password(platform::kPamService, user, password.view());
        post_to_gtk([p, r] { on_checked(p, r); });
    }).detach();
}

// Without a user name it answers with an error before any widget exists. Otherwise it builds the
// dialog and returns at once; the answer comes later through finish.
void show_prompt(Shell& shell, bool over_window, const std::string& caption, std::function<void(Outcome)> answer) {
    auto p = std::make_shared<Prompt>();
    p->answer = std::move(answer);
    p->user = platform::current_user_name();
    if (p->user.empty())
        return finish(p, Err<std::string>{"Vérification du compte impossible : le nom du compte est introuvable."});

    // over_window only counts when a main window exists; without a parent the dialog is centred on
    // screen.
    GtkWindow* parent = over_window && shell.window ? GTK_WINDOW(shell.window) : nullptr;
    p->dialog = gtk_dialog_new_with_buttons("Quillmere", parent,
                                            static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            "Annuler", GTK_RESPONSE_CANCEL, "Confirmer", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(p->dialog), GTK_RESPONSE_OK);
    gtk_window_set_resizable(GTK_WINDOW(p->dialog), FALSE);
    if (!parent) gtk_window_set_position(GTK_WINDOW(p->dialog), GTK_WIN_POS_CENTER);

    GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(p->dialog));
    gtk_container_set_border_width(GTK_CONTAINER(box), 16);
    gtk_box_set_spacing(GTK_BOX(box), 10);
    GtkWidget* title = gtk_label_new(nullptr);
    // The caption is escaped before it goes into markup, so a '<' in it shows as text.
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", caption.c_str());
    gtk_label_set_markup(GTK_LABEL(title), markup);
    g_free(markup);
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    GtkWidget* hint = gtk_label_new(
        fmt::format("Confirmez votre identité avec le mot de passe du compte « {} ».", p->user).c_str());
    gtk_label_set_xalign(GTK_LABEL(hint), 0);
    gtk_label_set_line_wrap(GTK_LABEL(hint), TRUE);
    p->entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(p->entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(p->entry), GTK_INPUT_PURPOSE_PASSWORD);
    // Enter in the entry fires the default OK response, which starts a check.
    gtk_entry_set_activates_default(GTK_ENTRY(p->entry), TRUE);
    gtk_entry_set_placeholder_text(GTK_ENTRY(p->entry), "Mot de passe du compte");
    p->message = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(p->message), 0);
    for (GtkWidget* w : {title, hint, p->entry, p->message}) gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);

    // A heap copy of the shared_ptr owned by the signal connection; the destroy notify frees it
    // once the handler is disconnected.
    auto* holder = new std::shared_ptr<Prompt>(p);
    g_signal_connect_data(
        p->dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
            auto& prompt = *static_cast<std::shared_ptr<Prompt>*>(data);
            if (response == GTK_RESPONSE_OK) return check(prompt);
            // Escape, "Annuler" or the window closed: declined, whatever a
            // check still running would have said.
            finish(prompt, static_cast<int>(PresenceResult::Canceled));
        }),
        holder, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Prompt>*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_widget_show_all(p->dialog);
    gtk_window_present(GTK_WINDOW(p->dialog));
}

class PamPresencePrompt final : public platform::PresencePrompt {
public:
    explicit PamPresencePrompt(Shell& shell) : shell_(shell) {}

    // Called from the GTK thread itself, this answers DeviceBusy without checking. With no GDK
    // display it answers DeviceNotPresent; with no PAM service or no user name it answers
    // NotConfiguredForUser.
    Outcome check_availability() override {
        return run_on_gtk_and_wait<Outcome>(
            [](std::function<void(Outcome)> done) {
                if (!gdk_display_get_default()) return done(static_cast<int>(PresenceAvailability::DeviceNotPresent));
                if (!platform::pam_service_present(platform::kPamService) || platform::current_user_name().empty())
                    return done(static_cast<int>(PresenceAvailability::NotConfiguredForUser));
                done(static_cast<int>(PresenceAvailability::Available));
            },
            static_cast<int>(PresenceAvailability::DeviceBusy));
    }

    Outcome request_verification(std::optional<platform::WindowHandle> parent, const std::string& caption) override {
        // A parent handle of 0 counts as none. On the GTK thread the answer is Canceled at once;
        // elsewhere the caller blocks until the user answers.
        const bool over_window = parent.has_value() && *parent != 0;
        return run_on_gtk_and_wait<Outcome>(
            [this, over_window, caption](std::function<void(Outcome)> done) {
                show_prompt(shell_, over_window, caption, std::move(done));
            },
            static_cast<int>(PresenceResult::Canceled));
    }

private:
    Shell& shell_;
};

}  // namespace

std::shared_ptr<platform::PresencePrompt> make_presence_prompt(Shell& shell) {
    return std::make_shared<PamPresencePrompt>(shell);
}

}  // namespace qm::shell
