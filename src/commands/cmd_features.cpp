#include "commands/cmd_features.hpp"

#include "commands/args.hpp"
#include "features/feature_settings.hpp"

namespace qm::lib {

CommandResult cmd_set_features(App& app, Args& args) {
    auto raw = args.value("settings");
    if (!raw) return Err{std::move(raw).error()};
    auto settings = vault::read_feature_settings_arg(*raw);
    if (!settings) return Err{args.refusal("settings", settings.error())};
    auto stored = features::set_features(app, std::move(settings).value());
    if (!stored) return Err{std::move(stored).error()};
    return nlohmann::ordered_json::parse(vault::serialize_feature_settings(*stored));
}

}  // namespace qm::lib
