// What the app lock reads from others: /proc/<pid>/stat and cmdline (the
// process chooses its name and may rewrite its arguments), the first line of
// a locked script, and "frozen_apps.json" in the data folder. The first byte
// says which the rest is: 0 stat, 1 cmdline, 2 a script's first bytes,
// 3 the frozen list.
#include <cstdint>
#include <string_view>

#include "applock/holds.hpp"
#include "applock/locked_program.hpp"
#include "fuzz_common.hpp"
#include "platform/process.hpp"

using namespace qm;

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0:
            (void)platform::parse_proc_stat(rest);
            return 0;
        case 1: {
            const auto args = platform::split_command_line(rest);
            std::size_t total = 0;
            for (const auto& a : args) total += a.size();
            if (args.size() > platform::kMaxArguments || total > rest.size()) fuzz::broken("app lock reader");
            return 0;
        }
        case 2: {
            const auto line = applock::parse_shebang(rest.substr(0, applock::kShebangBytes));
            if (!line) return 0;
            // One name without blanks; an argument with none at either end; neither crosses the line.
            if (line->interpreter.empty()) fuzz::broken("app lock reader");
            for (char c : line->interpreter)
                if (blank(c) || c == '\n' || c == '\0') fuzz::broken("app lock reader");
            if (!line->argument.empty() && (blank(line->argument.front()) || blank(line->argument.back()))) fuzz::broken("app lock reader");
            if (line->argument.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) fuzz::broken("app lock reader");
            return 0;
        }
        default: {
            const auto ids = applock::read_frozen_apps(rest);
            if (ids.size() > applock::kMaxFrozenRecords) fuzz::broken("app lock reader");
            // What is read is written back to the same list.
            if (applock::read_frozen_apps(applock::serialize_frozen_apps(ids)) != ids) fuzz::broken("app lock reader");
            return 0;
        }
    }
}
