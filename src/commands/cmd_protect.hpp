#pragma once
// The `protect` command: each path is encrypted into a new blob of the store,
// verified, recorded in the index of the open vault and wiped at its source;
// the answer tells, path by path, what became of it.
#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <vector>

#include "app/event_sink.hpp"
#include "commands/args.hpp"
#include "items/protect.hpp"

namespace qm::app {
class App;
}

namespace qm::commands {

// One path of a batch command (`protect`, `migrate_items`).
struct OpResult {
    std::string path;
    bool ok = false;
    std::string message;
};

nlohmann::ordered_json op_results_json(std::span<const OpResult> results);
// Compact JSON array of {path, ok, message}; "[]" when empty.
std::string serialize_op_results(std::span<const OpResult> results);

// Command body: argument "paths" (array of texts); answers one OpResult per path.
app::CommandResult protect(app::App& app, Args& args);

// "« name » est sécurisé dans le coffre." and what remains of the source.
std::string protected_message(const items::PathProtected& p);

// The sentences that tell what a wipe left of the source; empty when nothing.
std::string source_wipe_note(const items::SourceWipe& w);

// One OpResult per path, in order: a success worded by `message`, a failure by its own text.
std::vector<OpResult> op_results(const std::vector<std::string>& paths, std::vector<items::PathOutcome> outcomes,
                                 std::string (*message)(const items::PathProtected&));

}  // namespace qm::commands
