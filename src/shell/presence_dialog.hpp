#pragma once
// The presence prompt on Linux: a modal GTK dialog over the main window that
// asks for the account's password and checks it through PAM.
#include <memory>

#include "platform/presence.hpp"
#include "shell/shell.hpp"

namespace qm::shell {

std::shared_ptr<platform::PresencePrompt> make_presence_prompt(Shell& shell);

}  // namespace qm::shell
