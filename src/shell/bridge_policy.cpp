/*
 * Decides what each message from the page may do. judge_message first checks that the sender is
 * the granted window showing a document of the granted origin. It then reads the message type and
 * turns it into a BridgeCall. Every failure becomes a Refused call whose text names the reason.
 */
#include "shell/bridge_policy.hpp"

#include <algorithm>

namespace qm::shell {

std::string refusal_text(std::string_view what) {
    return "appel non autorisé : " + std::string(what);
}

bool is_own_page(const PageGrant& grant, std::string_view uri) {
    // The origin must end right there: "quillmere://app.other/" is not ours.
    if (uri.substr(0, grant.origin.size()) != grant.origin) return false;
    auto rest = uri.substr(grant.origin.size());
    return rest.empty() || rest.front() == '/';
}

BridgeCall judge_message(const PageGrant& grant, std::string_view window_label, std::string_view page_uri,
                         const nlohmann::json& message) {
    auto refuse = [](std::string_view what) {
        BridgeCall call;
        call.refusal = refusal_text(what);
        return call;
    };
    if (window_label != grant.window_label || !is_own_page(grant, page_uri)) {
        return refuse("page étrangère");
    }
    if (!message.is_object() || !message.contains("type") || !message["type"].is_string()) {
        return refuse("message illisible");
    }
    const std::string type = message["type"].get<std::string>();
    BridgeCall call;
    if (type == "invoke") {
        auto cmd = message.find("cmd");
        // A command must be a non-empty string; args may be absent, null or an object, and the
        // first two become an empty object so Invoke always carries an object.
        if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
            return refuse("commande illisible");
        }
        auto args = message.find("args");
        if (args != message.end() && !args->is_null() && !args->is_object()) {
            return refuse("arguments illisibles");
        }
        call.kind = BridgeCall::Kind::Invoke;
        call.cmd = cmd->get<std::string>();
        call.args = (args == message.end() || args->is_null()) ? nlohmann::json::object() : *args;
        return call;
    }
    const auto& allowed = grant.shell_calls;
    // "invoke" was handled above without consulting the grant; any other type missing from
    // shell_calls is refused with the type itself as the reason text.
    if (std::find(allowed.begin(), allowed.end(), type) == allowed.end()) return refuse(type);
    if (type == "version") {
        call.kind = BridgeCall::Kind::Version;
        return call;
    }
    // Any granted type other than "version" needs a non-empty event name; "listen" becomes Listen
    // and every other granted type becomes Unlisten.
    auto event = message.find("event");
    if (event == message.end() || !event->is_string() || event->get_ref<const std::string&>().empty()) {
        return refuse("événement illisible");
    }
    call.kind = type == "listen" ? BridgeCall::Kind::Listen : BridgeCall::Kind::Unlisten;
    call.event = event->get<std::string>();
    return call;
}

}  // namespace qm::shell
