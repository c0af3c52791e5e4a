/*
 * Checks judge_message, which sorts each message from the page into one of four outcomes: a
 * command for the dispatcher, a version query, a listen or unlisten request, or a refusal with a
 * French reason. It also checks is_own_page, which decides whether a page address is the program's
 * own page. Every message is judged against the main window's grant, together with the sending
 * window's label and page address. A message is answered only when it comes from the main window
 * showing its own page.
 */
#include <gtest/gtest.h>

#include "shell/bridge_policy.hpp"

namespace qm::shell {
namespace {

using Kind = BridgeCall::Kind;
using nlohmann::json;

// The page address used for each message in the first test, one that is_own_page accepts.
constexpr const char* kPage = "quillmere://app/index.html";

TEST(BridgePolicy, CommandsGoToTheDispatcherAndShellCallsFollowTheGrant) {
    const PageGrant grant = build_app_context().grant;
    struct Case {
        json message;
        Kind kind;
        // The field compared depends on the kind: cmd for Invoke, event for Listen and Unlisten,
        // refusal for Refused.
        std::string detail;            // cmd, event or refusal text
        // Defaults to an empty object, which is what the dispatcher gets when args is missing or
        // null.
        json args = json::object();    // Invoke: what the dispatcher is handed
    };
    // Arguments with spaces, accents, empty strings, null, negative numbers and nesting must reach
    // the dispatcher unchanged.
    const json page_args = {{"paths", {"/home/a b/é.txt", ""}},
                            {"dest", nullptr},
                            {"remember", false},
                            {"n", -12},
                            {"deep", {{"x", json::array({1.5, json::object()})}}}};
    const Case cases[] = {
        {{{"type", "invoke"}, {"cmd", "status"}, {"args", json::object()}}, Kind::Invoke, "status"},
        {{{"type", "invoke"}, {"cmd", "protect"}, {"args", page_args}}, Kind::Invoke, "protect", page_args},
        {{{"type", "invoke"}, {"cmd", "unlock"}, {"args", {{"password", "secret"}}}}, Kind::Invoke, "unlock",
         {{"password", "secret"}}},
        {{{"type", "invoke"}, {"cmd", "no_such_command"}}, Kind::Invoke, "no_such_command"},
        {{{"type", "invoke"}, {"cmd", "lock"}, {"args", nullptr}}, Kind::Invoke, "lock"},
        {{{"type", "version"}}, Kind::Version, ""},
        {{{"type", "listen"}, {"event", "qm-locked"}}, Kind::Listen, "qm-locked"},
        {{{"type", "unlisten"}, {"event", "qm-locked"}}, Kind::Unlisten, "qm-locked"},
        {{{"type", "window.setTitle"}}, Kind::Refused, "appel non autorisé : window.setTitle"},
        {{{"type", "dialog.open"}}, Kind::Refused, "appel non autorisé : dialog.open"},
        {{{"type", "e2e-release"}}, Kind::Refused, "appel non autorisé : e2e-release"},
        {json("status"), Kind::Refused, "appel non autorisé : message illisible"},
        {json(), Kind::Refused, "appel non autorisé : message illisible"},
        {{{"type", 3}}, Kind::Refused, "appel non autorisé : message illisible"},
        {{{"type", "invoke"}}, Kind::Refused, "appel non autorisé : commande illisible"},
        {{{"type", "invoke"}, {"cmd", ""}}, Kind::Refused, "appel non autorisé : commande illisible"},
        {{{"type", "invoke"}, {"cmd", "x"}, {"args", json::array()}}, Kind::Refused,
         "appel non autorisé : arguments illisibles"},
        {{{"type", "listen"}}, Kind::Refused, "appel non autorisé : événement illisible"},
        {{{"type", "listen"}, {"event", 1}}, Kind::Refused, "appel non autorisé : événement illisible"},
        {{{"type", "listen"}, {"event", ""}}, Kind::Refused, "appel non autorisé : événement illisible"},
        {{{"type", "unlisten"}, {"event", ""}}, Kind::Refused, "appel non autorisé : événement illisible"},
    };
    for (const auto& c : cases) {
        BridgeCall call = judge_message(grant, "main", kPage, c.message);
        EXPECT_EQ(call.kind, c.kind) << c.message.dump();
        switch (c.kind) {
        case Kind::Invoke:
            EXPECT_EQ(call.cmd, c.detail);
            EXPECT_EQ(call.args, c.args) << c.message.dump();
            break;
        case Kind::Listen:
        case Kind::Unlisten: EXPECT_EQ(call.event, c.detail); break;
        case Kind::Refused: EXPECT_EQ(call.refusal, c.detail) << c.message.dump(); break;
        case Kind::Version: break;
        }
    }
}

TEST(BridgePolicy, OnlyOurOwnPageInTheMainWindowIsAnswered) {
    const PageGrant grant = build_app_context().grant;
    const json version = {{"type", "version"}};
    const json command = {{"type", "invoke"}, {"cmd", "status"}};
    // The host must be exactly "app" under the program's scheme, and the trailing slash and path
    // are optional. A host that merely begins with "app", another host, another scheme,
    // about:blank and the empty address are all foreign.
    const std::pair<const char*, bool> pages[] = {
        {"quillmere://app/index.html", true}, {"quillmere://app/", true},        {"quillmere://app", true},
        {"quillmere://app.evil/", false},     {"quillmere://other/", false},     {"https://app/", false},
        {"about:blank", false},               {"", false},                       {"file:///index.html", false},
    };
    for (auto [uri, ours] : pages) {
        EXPECT_EQ(is_own_page(grant, uri), ours) << uri;
        for (const json& msg : {version, command}) {
            BridgeCall call = judge_message(grant, "main", uri, msg);
            // The page is judged before the message, so even the version query is refused from a
            // foreign page, with the "page étrangère" reason.
            EXPECT_EQ(call.kind == Kind::Refused, !ours) << uri;
            if (!ours) {
                EXPECT_EQ(call.refusal, "appel non autorisé : page étrangère");
            }
        }
    }
    // The program's own page in a window other than "main" is refused too.
    EXPECT_EQ(judge_message(grant, "second", kPage, command).kind, Kind::Refused);
}

}  // namespace
}  // namespace qm::shell
