// The folders of src/ stand on one another in floors: a folder includes only
// folders on lower floors, and folders of one floor never include each other
// round in a circle. An action folder includes another only where
// CMakeLists.txt declares it (QM_ACTION_DEPS_<folder>), the one list the
// build links by. Read from the `#include "…"` lines themselves, so a
// header-only slip is caught as well as one the linker would see.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

using Declared = std::map<std::string, std::set<std::string>>;

constexpr int kActionFloor = 7;

int floor_of(const std::string& folder) {
    static const std::map<std::string, int> kFloors = {
        {"common", 1}, {"platform", 2}, {"crypto", 3}, {"store", 4}, {"vault", 5},
        {"app", 6},    {"commands", 8}, {"shell", 9},
    };
    const auto it = kFloors.find(folder);
    return it == kFloors.end() ? kActionFloor : it->second;  // the action folders
}

// The sideways uses "set(QM_ACTION_DEPS_<folder> <folder>...)" declare.
Declared declared_deps(const std::string& cmake_text) {
    static const std::regex kSet(R"(^\s*set\(QM_ACTION_DEPS_(\w+)((?:\s+\w+)*)\s*\))");
    static const std::regex kWord(R"(\w+)");
    Declared out;
    std::istringstream in(cmake_text);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, kSet)) continue;
        auto& deps = out[m[1].str()];
        const std::string list = m[2].str();
        for (std::sregex_iterator it(list.begin(), list.end(), kWord), end; it != end; ++it) deps.insert(it->str());
    }
    return out;
}

struct Include {
    std::string where;  // "store/vault_file.cpp:14"
    std::string from, to;
};

std::vector<Include> read_includes(const fs::path& src) {
    static const std::regex kLine(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<Include> out;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp" && ext != ".h") continue;
        const fs::path rel = entry.path().lexically_relative(src);
        const std::string from = rel.begin()->string();
        std::ifstream in(entry.path());
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            std::smatch m;
            if (!std::regex_search(line, m, kLine)) continue;
            const fs::path target(m[1].str());
            // A bare name is a header of the folder's own (or a generated one).
            if (std::distance(target.begin(), target.end()) < 2) continue;
            const std::string to = target.begin()->string();
            if (to == from || !fs::is_directory(src / to)) continue;
            out.push_back({rel.generic_string() + ":" + std::to_string(n), from, to});
        }
    }
    return out;
}

// One line per offending include, naming file and line.
std::vector<std::string> layering_faults(const fs::path& src, const Declared& declared) {
    const auto includes = read_includes(src);
    std::map<std::string, std::set<std::string>> same_floor;
    for (const auto& inc : includes)
        if (floor_of(inc.from) == floor_of(inc.to)) same_floor[inc.from].insert(inc.to);
    auto reaches = [&](const std::string& start, const std::string& goal) {
        std::set<std::string> seen;
        std::vector<std::string> todo{start};
        while (!todo.empty()) {
            const std::string at = todo.back();
            todo.pop_back();
            if (at == goal) return true;
            if (!seen.insert(at).second) continue;
            for (const auto& next : same_floor[at]) todo.push_back(next);
        }
        return false;
    };

    std::vector<std::string> faults;
    for (const auto& inc : includes) {
        const int a = floor_of(inc.from), b = floor_of(inc.to);
        if (b > a) {
            faults.push_back(inc.where + ": " + inc.from + "/ (floor " + std::to_string(a) + ") includes " + inc.to +
                             "/ (floor " + std::to_string(b) + ")");
        } else if (a == b && reaches(inc.to, inc.from)) {
            faults.push_back(inc.where + ": " + inc.from + "/ includes " + inc.to + "/, which includes " + inc.from +
                             "/ back");
        } else if (a == kActionFloor && b == kActionFloor) {
            const auto it = declared.find(inc.from);
            if (it == declared.end() || !it->second.contains(inc.to))
                faults.push_back(inc.where + ": " + inc.from + "/ includes " + inc.to +
                                 "/, which QM_ACTION_DEPS_" + inc.from + " does not declare");
        }
    }
    return faults;
}

TEST(Layering, TheSourceTreeKeepsItsFloors) {
    std::ifstream cmake(fs::path(QM_SOURCE_DIR) / "CMakeLists.txt");
    const std::string text((std::istreambuf_iterator<char>(cmake)), std::istreambuf_iterator<char>());
    const auto faults = layering_faults(fs::path(QM_SOURCE_DIR) / "src", declared_deps(text));
    std::string all;
    for (const auto& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;
}

// The check itself, on small trees: it must name what is wrong and where.
TEST(Layering, FindsWhatRunsUpOrRoundAndNamesIt) {
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Files files;
        std::vector<std::string> faults;
        Declared declared = {{"auth", {"ops", "totp"}}, {"totp", {"ops"}}};
    };
    const Case cases[] = {
        {"downward and within a folder",
         {{"store/a.cpp", "#include \"store/a.hpp\"\n#include \"crypto/b.hpp\"\n#include \"common/c.hpp\"\n"},
          {"crypto/b.hpp", ""},
          {"common/c.hpp", ""},
          {"commands/d.cpp", "#include \"auth/e.hpp\"\n#include \"app/f.hpp\"\n"},
          {"auth/e.hpp", "#include \"ops/g.hpp\"\n"},
          {"ops/g.hpp", ""},
          {"app/f.hpp", ""}},
         {}},
        {"upward",
         {{"store/a.cpp", "// a file\n#include \"vault/b.hpp\"\n"}, {"vault/b.hpp", ""}},
         {"store/a.cpp:2: store/ (floor 4) includes vault/ (floor 5)"}},
        {"an action folder reaching the commands",
         {{"auth/a.cpp", "#  include \"commands/args.hpp\"\n"}, {"commands/args.hpp", ""}},
         {"auth/a.cpp:1: auth/ (floor 7) includes commands/ (floor 8)"}},
        {"two action folders including each other",
         {{"ops/a.cpp", "#include \"auth/b.hpp\"\n"}, {"auth/b.hpp", "\n#include \"ops/c.hpp\"\n"}, {"ops/c.hpp", ""}},
         {"ops/a.cpp:1: ops/ includes auth/, which includes ops/ back",
          "auth/b.hpp:2: auth/ includes ops/, which includes auth/ back"}},
        {"a circle of three on one floor",
         {{"ops/a.hpp", "#include \"auth/b.hpp\"\n"},
          {"auth/b.hpp", "#include \"totp/c.hpp\"\n"},
          {"totp/c.hpp", "#include \"ops/a.hpp\"\n"}},
         {"ops/a.hpp:1: ops/ includes auth/, which includes ops/ back",
          "auth/b.hpp:1: auth/ includes totp/, which includes auth/ back",
          "totp/c.hpp:1: totp/ includes ops/, which includes totp/ back"}},
        {"a sideways use nobody declared",
         {{"totp/a.cpp", "#include \"ops/b.hpp\"\n#include \"auth/c.hpp\"\n"},
          {"ops/b.hpp", ""},
          {"auth/c.hpp", ""},
          {"guard/d.cpp", "#include \"ops/b.hpp\"\n"}},
         {"totp/a.cpp:2: totp/ includes auth/, which QM_ACTION_DEPS_totp does not declare",
          "guard/d.cpp:1: guard/ includes ops/, which QM_ACTION_DEPS_guard does not declare"}},
        {"system and bare includes are not folders",
         {{"common/a.cpp", "#include <vault/b.hpp>\n#include \"icon_data.hpp\"\n#include \"nowhere/x.hpp\"\n"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        for (const auto& [path, text] : c.files) {
            fs::create_directories((dir.path() / path).parent_path());
            std::ofstream(dir.path() / path) << text;
        }
        auto got = layering_faults(dir.path(), c.declared);
        std::sort(got.begin(), got.end());
        auto want = c.faults;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

TEST(Layering, ReadsTheDeclaredUsesAsCMakeWritesThem) {
    const Declared got = declared_deps(
        "set(QM_ACTION_DEPS_auth applock disguise ops)\n"
        "  set(QM_ACTION_DEPS_totp auth)\n"
        "# set(QM_ACTION_DEPS_guard ops)\n"
        "set(QM_ACTION_FOLDERS)\n");
    EXPECT_EQ(got, (Declared{{"auth", {"applock", "disguise", "ops"}}, {"totp", {"auth"}}}));
}

}  // namespace
}  // namespace qm
