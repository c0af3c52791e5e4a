// qm-commands: prints the name of every command of the dispatcher's table,
// one per line, in table order. The page's tests compare it with the names
// the page calls, so that a command renamed on one side only fails the build.
#include <cstdio>

#include "commands/dispatcher.hpp"

int main() {
    for (const auto& command : qm::commands::command_table()) {
        std::fwrite(command.name.data(), 1, command.name.size(), stdout);
        std::fputc('\n', stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
