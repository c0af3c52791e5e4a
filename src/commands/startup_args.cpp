#include <filesystem>
#include <system_error>

#include "commands/startup.hpp"

namespace qm::commands {

std::vector<std::string> startup_path_args(const std::vector<std::string>& argv) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a.empty() || a.front() == '-') continue;
        std::error_code ec;
        const auto st = fs::status(a, ec);  // follows links, like reading the metadata
        if (ec || !fs::exists(st)) continue;
        // A relative path would otherwise be resolved later against whatever
        // folder the program then runs in.
        fs::path abs = fs::absolute(a, ec);
        if (ec) continue;
        out.push_back(abs.lexically_normal().string());
    }
    return out;
}

}  // namespace qm::commands
