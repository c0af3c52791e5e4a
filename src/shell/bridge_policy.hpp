#pragma once
// How the shell judges a message the page posts on its "qm" handler: the
// program's own commands go to the dispatcher, the few shell calls of the
// page's grant are answered here, and everything else is refused.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "shell/app_context.hpp"

namespace qm::shell {

struct BridgeCall {
    enum class Kind { Invoke, Version, Listen, Unlisten, Refused };
    Kind kind = Kind::Refused;
    std::string cmd;      // Invoke
    nlohmann::json args;  // Invoke: always an object
    std::string event;    // Listen, Unlisten
    std::string refusal;  // Refused: the text the page's promise rejects with
};

// The page text of a refused call.
std::string refusal_text(std::string_view what);

// True when `uri` is a document of our own scheme and origin.
bool is_own_page(const PageGrant& grant, std::string_view uri);

// `page_uri` is the address of the document that posted, `window_label` the
// label of the window showing it.
BridgeCall judge_message(const PageGrant& grant, std::string_view window_label, std::string_view page_uri,
                         const nlohmann::json& message);

}  // namespace qm::shell
