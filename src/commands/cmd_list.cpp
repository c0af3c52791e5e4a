/*
 * Builds the vault window's item list and forgets entries. Each ItemView becomes one JSON object:
 * the index fields first, then its display state. The *_in forms work on an AppState alone, and
 * the command bodies only reach app.state() and decode arguments before calling them.
 */
#include "commands/cmd_list.hpp"

#include "app/app.hpp"

namespace qm::commands {

nlohmann::ordered_json item_view_json(const items::ItemView& view) {
    const store::IndexItem& item = view.item;
    nlohmann::ordered_json v;
    v["id"] = item.id;
    v["blob"] = item.blob;
    v["qmrePath"] = item.qmre_path;
    v["originalPath"] = item.original_path;
    v["name"] = item.name;
    v["kind"] = crypto::item_kind_text(item.kind);
    v["size"] = item.size;
    v["fileCount"] = item.file_count;
    v["protectedAt"] = item.protected_at;
    // An item with no modification time gets an explicit null instead of a missing key.
    v["modified"] = item.modified ? nlohmann::ordered_json(*item.modified) : nlohmann::ordered_json(nullptr);
    v["stored"] = view.stored;
    v["pendingImport"] = view.pending_import;
    v["legacyExists"] = view.legacy_exists;
    v["location"] = view.location;
    v["locationExists"] = view.location_exists;
    return v;
}

// Fails as a whole when listing fails, so the page never gets a partial list.
app::CommandResult list_items_in(app::AppState& state) {
    auto views = items::list_items(state);
    if (!views) return Err{views.error()};
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& view : *views) out.push_back(item_view_json(view));
    return out;
}

// Answers null on success; a failure from items::forget_item becomes the command's error.
app::CommandResult forget_item_in(app::AppState& state, const std::string& id) {
    if (auto forgot = items::forget_item(state, id); !forgot) return Err{forgot.error()};
    return nlohmann::ordered_json(nullptr);
}

// Takes no arguments.
app::CommandResult list_items(app::App& app, Args&) { return list_items_in(app.state()); }

app::CommandResult forget_item(app::App& app, Args& args) {
    auto id = args.string("id");
    if (!id) return Err{id.error()};
    // A missing or non-text "id" is refused before anything is forgotten.
    return forget_item_in(app.state(), *id);
}

}  // namespace qm::commands
