/*
 * Shows desktop notifications through libnotify, setting the stored application name on each one
 * under a mutex, so a rename from another thread cannot change the name half-way through a
 * notification.
 */
#include "shell/notifications.hpp"

#include <libnotify/notify.h>

#include "disguise/appearance.hpp"

namespace qm::shell {

DesktopNotifications::DesktopNotifications() : app_name_(disguise::kProductTitle) {
    // notify_init runs once here, with the product title; later renames only change the name set
    // on each notification.
    notify_init(app_name_.c_str());
}

Status DesktopNotifications::notify(const std::string& title, const std::string& body) {
    std::lock_guard lock(mutex_);
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), "dialog-information");
    notify_notification_set_app_name(n, app_name_.c_str());
    GError* error = nullptr;
    const bool shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (shown) return {};
    // An error with no message still yields the French prefix, followed by an empty reason.
    std::string why = error && error->message ? error->message : "";
    g_clear_error(&error);
    return Err_text("Notification impossible : " + why);
}

void DesktopNotifications::set_app_name(const std::string& name) {
    std::lock_guard lock(mutex_);
    app_name_ = name;
}

}  // namespace qm::shell
