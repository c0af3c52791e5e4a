/*
 * Ties the updater functions to the running app. The address comes from the settings in force or
 * else the built-in endpoints, the key from the built-in configuration, and HTTP, installer and
 * restart from the app's seams. Network work and installation run through app.runtime().blocking.
 * check_update folds every outcome into an UpdateCheck. install_update fetches the manifest again,
 * downloads and installs, deletes the package, and restarts only after a successful install.
 */
#include "updater/update_check.hpp"

#include <system_error>

#include "app/app.hpp"
#include "app/current_settings.hpp"
#include "store/paths.hpp"

namespace qm::updater {

namespace {

Source source_of(const app::App& app) {
    const auto& entry = app.built_in().updater;
    std::string key;
    // A missing or non-string pubkey leaves the key empty, which parse_public_key refuses.
    if (auto it = entry.find("pubkey"); it != entry.end() && it->is_string()) key = it->get<std::string>();
    return Source{*app.seams().http, key, kRequestTimeout};
}

}  // namespace

nlohmann::ordered_json UpdateCheck::to_json() const {
    auto text_or_null = [](const std::optional<std::string>& s) {
        return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json j;
    j["configured"] = configured;
    j["available"] = available;
    j["current"] = current;
    j["version"] = text_or_null(version);
    j["notes"] = text_or_null(notes);
    j["error"] = text_or_null(error);
    return j;
}

Result<std::optional<Manifest>, std::string> build_updater(app::App& app) {
    const auto endpoint = update_endpoint(app::current_settings(app.state()).update_endpoint, app.built_in().updater);
    // No usable address counts as nothing to do, answered as success with no manifest rather than
    // as an error.
    if (!endpoint) return std::optional<Manifest>();
    const Source source = source_of(app);
    const std::string current = app.built_in().version;
    auto checked = app.runtime().blocking([&] { return check_for_update(source, *endpoint, current); });
    if (!checked) return Err(std::move(checked).error());
    return std::move(checked).value();
}

UpdateCheck check_update(app::App& app) {
    UpdateCheck r;
    r.current = app.built_in().version;
    // The two checks come first, so a missing key and a missing address get distinct texts and no
    // request is made.
    if (!updater_configured(app.built_in().updater)) {
        r.error = std::string(kNotConfiguredText);
        return r;
    }
    if (!update_endpoint(app::current_settings(app.state()).update_endpoint, app.built_in().updater)) {
        r.error = std::string(kNoEndpointText);
        return r;
    }
    r.configured = true;
    auto update = build_updater(app);
    if (!update) {
        r.error = std::string(kCheckFailedPrefix) + update.error();
    } else if (*update) {
        r.available = true;
        r.version = (*update)->version;
        r.notes = (*update)->notes;
    }
    return r;
}

Status install_update(app::App& app) {
    auto update = build_updater(app);
    if (!update) return Err(std::move(update).error());
    // Nothing newer: success with no download and no restart.
    if (!*update) return {};
    const Source source = source_of(app);
    const Manifest manifest = **update;
    const std::filesystem::path dir =
        app.paths().temp_work.empty() ? store::temp_work_dir() : app.paths().temp_work;
    auto installed = app.runtime().blocking([&]() -> Status {
        auto package = download_verified(source, manifest, dir);
        if (!package) return Err(std::move(package).error());
        Status s = app.seams().installer->install(*package);
        std::error_code ec;
        // The package is removed whether the install succeeded or not, and a removal error is
        // ignored.
        std::filesystem::remove(*package, ec);
        return s;
    });
    if (!installed) return Err(std::move(installed).error());
    // A failed install is returned before the restart.
    if (!*installed) return *installed;
    app.seams().lifecycle->restart();
    return {};
}

}  // namespace qm::updater
