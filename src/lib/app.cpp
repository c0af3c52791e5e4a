#include "lib/app.hpp"

namespace qm::lib {

void App::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
    if (!events_) return;
    try {
        events_->emit(event, payload);
    } catch (...) {
    }
}

}  // namespace qm::lib
