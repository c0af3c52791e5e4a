#pragma once
// The item list of the vault window, and forgetting entries whose content is
// no longer in the blob store.
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "store/index.hpp"

namespace qm::app {
struct AppState;
}

namespace qm::items {

inline constexpr const char* kStillStoredText = "Cet élément est toujours dans le coffre : restaurez-le plutôt.";

// One entry of the list: the index entry and what the page shows of its state.
struct ItemView {
    store::IndexItem item;
    bool stored = false;          // its blob is in the store
    bool pending_import = false;  // waits for its older file to be imported
    bool legacy_exists = false;   // that older file is there
    std::string location;         // the folder it came from, as text
    bool location_exists = false;
};

// The folder an item came from: `original_path` without its trailing
// separators and "." names and then its last component ("/a/Docs/" and
// "/a/Docs/." give "/a"); empty for a root or a bare name. Bytes as stored.
std::string item_folder(const std::string& original_path);
// The same as text for the interface.
std::string item_location(const std::string& original_path);

// Every entry of the open vault's index, in order.
Result<std::vector<ItemView>, std::string> list_items(app::AppState& state);

// Removes every entry with `id`, refused while any of them still has its
// content in the store: forgetting it would leave a blob nothing restores.
Status forget_item(app::AppState& state, const std::string& id);

}  // namespace qm::items
