#pragma once
// Desktop notifications through libnotify. The application name shown with
// them follows the disguise, so each notification carries it: libnotify's
// process-wide name is shared state that a call from another thread could
// change half-way.
#include <mutex>
#include <string>

#include "app/host_seams.hpp"

namespace qm::shell {

class DesktopNotifications final : public app::NotificationSeam {
public:
    DesktopNotifications();
    Status notify(const std::string& title, const std::string& body) override;
    void set_app_name(const std::string& name) override;

private:
    std::mutex mutex_;
    std::string app_name_;
};

}  // namespace qm::shell
