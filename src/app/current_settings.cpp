/*
 * Gives the settings in force, under the main lock, passing null configuration settings while
 * locked.
 */
#include "app/current_settings.hpp"

#include "app/app_state.hpp"

namespace qm::app {

vault::AppSettings current_settings(AppState& state) {
    auto s = state.session.lock();
    return vault::settings_in_force(s->config ? &s->config->settings : nullptr, s->settings_cache);
}

}  // namespace qm::app
