#pragma once
// What the test build adds for its end-to-end tests, behind one hook:
// WebDriver driving the web view, file dialogs answered from a script, the
// page's "e2e-*" messages standing for what a person does outside the page,
// and answers to `status` held back until the test lets them go.
//
// The shipped program links automation_off.cpp instead, whose hook answers
// none: nothing of this is in it.
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

#include "app/host_seams.hpp"

namespace qm::shell {

struct Shell;

class Automation {
public:
    virtual ~Automation() = default;
    // Lets a WebDriver session take the views of `web`.
    virtual void allow(WebKitWebContext* web) = 0;
    // Answers a page message of its own; false leaves it to the bridge.
    virtual bool answer_message(const nlohmann::json& message, WebKitScriptMessageReply* reply, JSCContext* js) = 0;
    // Runs `answer` (the delivery of a command's answer on the GTK thread)
    // now or once the test lets it go.
    virtual void deliver(const std::string& cmd, std::function<void()> answer) = 0;
    // Puts its own stand-ins among the desktop's seams.
    virtual void replace_seams(app::HostSeams& seams) = 0;
};

// The test build started with "--automation" gets one; otherwise none.
std::unique_ptr<Automation> start_automation(Shell& shell);

}  // namespace qm::shell
