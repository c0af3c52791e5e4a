// The folders of src/ stand on one another in floors, written once in
// src/floors.txt, the file CMakeLists.txt builds and links the libraries by.
// Read from the `#include` lines themselves, so a header-only slip is caught
// as well as one the linker would see.
//
// Code outside src/ (tests/, fuzz/, bench/) stands above every floor and may
// include any of them, the Linux implementations too; it is held only to the
// way a header of src/ is written: in quotes, from src/, never reached
// through `..`.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

// Used both to locate the floors text in fault messages and as the name in messages about
// undeclared uses.
constexpr const char* kFloorsName = "floors.txt";

// "7b": floor 7, tier b. Tiers order the folders within a floor.
struct Level {
    int floor = 0;
    std::string tier;
    // The defaulted comparison orders by floor first, then by tier string, so 7a < 7b < 7c < 8; an
    // empty tier sorts before "a".
    auto operator<=>(const Level&) const = default;
    std::string text() const { return std::to_string(floor) + tier; }
};

struct Folder {
    Level level;
    std::vector<std::string> uses;  // folders of its own floor it may include
    // Line of the floors text this folder came from, used to point at it when one of its uses is
    // at fault.
    int line = 0;
};

struct Floors {
    std::map<std::string, Folder> folders;
    // Only folders on this highest floor may include a nested listed folder such as
    // platform/linux.
    int top = 0;                      // the executable's floor
    // Messages about the floors text itself, one per unreadable line, repeated name or disallowed
    // use.
    std::vector<std::string> faults;  // the file's own
};

// Depth-first walk over the uses lists from start, returning true once goal is reached; seen stops
// circles from looping, and names without a line are passed over. Example: with totp using guard,
// guard using auth and auth using totp, uses_reach(guard, totp) visits guard, auth and then totp,
// and returns true.
bool uses_reach(const Floors& floors, const std::string& start, const std::string& goal) {
    std::vector<std::string> todo{start}, seen;
    while (!todo.empty()) {
        const std::string at = todo.back();
        todo.pop_back();
        // Checked before seen so that a start equal to goal counts, which is how a folder listing
        // itself is caught.
        if (at == goal) return true;
        if (std::find(seen.begin(), seen.end(), at) != seen.end()) continue;
        seen.push_back(at);
        if (const auto it = floors.folders.find(at); it != floors.folders.end())
            todo.insert(todo.end(), it->second.uses.begin(), it->second.uses.end());
    }
    return false;
}

// The same lines CMakeLists.txt reads: "folder floor uses...", # to the end
// of a line is a comment.
Floors read_floors(const std::string& text) {
    // Names are lowercase segments joined by /; a level is floor 1 to 99 with no leading zero,
    // plus an optional single tier letter, so "0", "seven" and "Vault" are refused.
    static const std::regex kName(R"([a-z0-9_]+(/[a-z0-9_]+)*)");
    static const std::regex kLevel(R"(([1-9][0-9]?)([a-z]?))");
    Floors out;
    std::istringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        const std::string where = std::string(kFloorsName) + ":" + std::to_string(n) + ": ";
        // Everything from # onward is dropped before splitting into words; a line left with no
        // words is skipped without a fault.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string name, level;
        if (!(words >> name)) continue;
        std::smatch m;
        // A line needs a name and a level. "lonely" fails for lack of a level, and "Vault 5" fails
        // for its capital letter.
        if (!(words >> level) || !std::regex_match(name, kName) || !std::regex_match(level, m, kLevel)) {
            out.faults.push_back(where + "cannot read \"" + line + "\"");
            continue;
        }
        // m[1] holds the floor digits and m[2] the tier letter, or an empty string.
        Folder folder{{std::stoi(m[1].str()), m[2].str()}, {}, n};
        for (std::string use; words >> use;) folder.uses.push_back(use);
        // emplace keeps the first line for a name, so a later line is reported, its uses are never
        // read, and it does not raise top.
        if (!out.folders.emplace(name, folder).second) {
            out.faults.push_back(where + name + "/ is listed twice");
            continue;
        }
        out.top = std::max(out.top, folder.level.floor);
    }
    // Uses are checked only after every line is read, so a folder may name one listed further
    // down.
    for (const auto& [name, folder] : out.folders) {
        const std::string where = std::string(kFloorsName) + ":" + std::to_string(folder.line) + ": " + name + "/";
        for (const auto& use : folder.uses) {
            const auto it = out.folders.find(use);
            if (it == out.folders.end()) {
                out.faults.push_back(where + " uses " + use + "/, which has no line");
                continue;
            }
            const Level& used = it->second.level;
            const std::string both =
                where + " (floor " + folder.level.text() + ") uses " + use + "/ (floor " + used.text() + ")";
            // Only the first matching fault is reported for each use: another floor, then a later
            // tier, then a circle. A use of the same level passes the first two checks and reaches
            // the circle check.
            if (used.floor != folder.level.floor)
                out.faults.push_back(both + ", which is not on its floor");
            else if (used > folder.level)
                out.faults.push_back(both + ", a later tier");
            else if (uses_reach(out, use, name))
                out.faults.push_back(where + " uses " + use + "/, which uses " + name + "/ back");
        }
    }
    return out;
}

struct Include {
    // A path from root with a line number, as shown in fault messages; file is the full path,
    // angled marks <…>, and written is the text between the delimiters.
    std::string where;  // "src/store/index.cpp:14"
    fs::path file;
    bool angled = false;
    fs::path written;
};

std::vector<Include> read_includes(const fs::path& dir, const fs::path& root) {
    // Accepts any spacing around # and include, so "#  include" matches too; captures the opening
    // delimiter and the path.
    static const std::regex kLine(R"(^\s*#\s*include\s*([<"])([^">]*)[">])");
    std::vector<Include> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        // node_modules folders are not descended into.
        if (it->is_directory() && it->path().filename() == "node_modules") it.disable_recursion_pending();
        if (!it->is_regular_file()) continue;
        const auto ext = it->path().extension();
        // Only .cpp, .hpp and .h files are read; every other file in the tree is ignored.
        if (ext != ".cpp" && ext != ".hpp" && ext != ".h") continue;
        std::ifstream in(it->path());
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            std::smatch m;
            if (!std::regex_search(line, m, kLine)) continue;
            out.push_back({it->path().lexically_relative(root).generic_string() + ":" + std::to_string(n), it->path(),
                           m[1] == "<", fs::path(m[2].str())});
        }
    }
    return out;
}

// The listed folder a path inside src/ belongs to: the longest listed prefix
// (platform/linux/x.hpp is platform/linux's), else its first component.
std::string folder_of(const fs::path& rel, const Floors& floors) {
    // Starts from the first component so an unlisted path still names a folder (items/a.cpp gives
    // items).
    std::string best = rel.begin()->generic_string();
    fs::path at;
    for (const auto& part : rel) {
        at /= part;
        // Each longer listed prefix replaces the shorter one, so the longest wins:
        // platform/linux/i.cpp gives platform/linux, not platform.
        if (floors.folders.contains(at.generic_string())) best = at.generic_string();
    }
    return best;
}

// One line per fault, naming file and line: the floors file's own, then the
// tree's against it. `root` holds src/ and the code outside it.
std::vector<std::string> layering_faults(const fs::path& tree, const std::string& floors_text) {
    const fs::path root = tree.lexically_normal();
    const Floors floors = read_floors(floors_text);
    std::vector<std::string> faults = floors.faults;
    const fs::path src = root / "src";
    // Only the top-level entries of src/ must be listed; nested folders such as shell/tests count
    // under their first component.
    for (const auto& entry : fs::directory_iterator(src)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && !floors.folders.contains(name))
            faults.push_back("src/" + name + "/: a folder " + kFloorsName + " does not list");
    }
    // True when the path has at least two components and its first is listed or is a folder in
    // src/, so "store/index.hpp" counts while "gtest/gtest.h" and a bare "icon_data.hpp" do not.
    auto names_src_folder = [&](const fs::path& p) {
        if (std::distance(p.begin(), p.end()) < 2) return false;
        const std::string first = p.begin()->string();
        return floors.folders.contains(first) || fs::is_directory(src / first);
    };
    // The path relative to src/ when p lies inside it, else nullopt; src itself comes out as "."
    // and is refused.
    auto inside_src = [&](const fs::path& p) -> std::optional<fs::path> {
        const fs::path rel = p.lexically_relative(src);
        if (rel.empty() || rel == fs::path(".") || *rel.begin() == fs::path("..")) return std::nullopt;
        return rel;
    };

    for (const fs::path& dir : {src, root / "tests", root / "fuzz", root / "bench"}) {
        if (!fs::is_directory(dir)) continue;
        const bool in_src = dir == src;
        for (const Include& inc : read_includes(dir, root)) {
            // Files outside src/ belong to no folder, so from stays empty and any folder reached
            // through .. differs from it.
            const std::string from = in_src ? folder_of(inc.file.lexically_relative(src), floors) : "";
            if (inc.angled) {
                // Angled includes are judged only on whether they name a header of src/, from any
                // tree; they are never checked against floors.
                if (names_src_folder(inc.written))
                    faults.push_back(inc.where + ": <" + inc.written.generic_string() +
                                     "> is a header of src/, written with <…>");
                continue;
            }
            // A quoted include is looked for beside the file first, then from src/.
            const fs::path beside = (inc.file.parent_path() / inc.written).lexically_normal();
            const auto quoted = "\"" + inc.written.generic_string() + "\"";
            // An include holding .. is judged by where it lands beside its file. Landing outside
            // src/ is a fault only from inside src/, so fuzz/ reaching tests/ passes. Landing in
            // another folder is a fault, while shell/tests/k_test.cpp's "../k.hpp" stays in shell
            // and passes.
            if (std::find(inc.written.begin(), inc.written.end(), fs::path("..")) != inc.written.end()) {
                const auto rel = inside_src(beside);
                if (!rel) {
                    if (in_src) faults.push_back(inc.where + ": " + quoted + " climbs out of src/");
                } else if (const std::string to = folder_of(*rel, floors); to != from) {
                    faults.push_back(inc.where + ": " + quoted + " reaches " + to + "/ through ..");
                }
                continue;
            }
            // Outside src/, a quoted include without .. is held to nothing more.
            if (!in_src) continue;
            std::string to;
            // A file that exists beside the includer decides the folder; otherwise the written
            // path is read from src/ when it names a src/ folder. Example: in src/store/a.cpp,
            // "a.hpp" exists beside it, so it resolves to store and passes as the same folder.
            if (const auto rel = fs::exists(beside) ? inside_src(beside) : std::nullopt)
                to = folder_of(*rel, floors);
            else if (names_src_folder(inc.written))
                to = folder_of(inc.written, floors);
            else
                continue;  // a generated header or one from outside src/
            const auto a = floors.folders.find(from), b = floors.folders.find(to);
            // Includes within one folder, or touching a folder with no line, are left alone here;
            // an unlisted top-level folder was already reported once above.
            if (to == from || a == floors.folders.end() || b == floors.folders.end()) continue;
            const Folder& f = a->second;
            const Folder& t = b->second;
            // A nested listed folder may be included only from the top floor, and this comes
            // before the level checks, so even platform/ on floor 2 is refused platform/linux.
            // With kSmallFloors only shell, on floor 9, may include it.
            if (to.find('/') != std::string::npos && f.level.floor != floors.top) {
                faults.push_back(inc.where + ": " + from + "/ includes " + to + "/, which is kept out of the core");
            } else if (t.level > f.level) {
                faults.push_back(inc.where + ": " + from + "/ (floor " + f.level.text() + ") includes " + to +
                                 "/ (floor " + t.level.text() + ")");
            } else if (t.level.floor == f.level.floor &&
                       std::find(f.uses.begin(), f.uses.end(), to) == f.uses.end()) {
                faults.push_back(inc.where + ": " + from + "/ includes " + to + "/, which its line in " +
                                 kFloorsName + " does not name");
            }
        }
    }
    return faults;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    // Reads the whole file; a missing file gives an empty string, which the test then asserts
    // against.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Layering, TheSourceTreeKeepsItsFloors) {
    const std::string floors = read_text(QM_FLOORS_FILE);
    ASSERT_FALSE(floors.empty()) << QM_FLOORS_FILE;
    const auto faults = layering_faults(QM_SOURCE_DIR, floors);
    std::string all;
    // Joins every fault, one per line, so a failure prints them all at once.
    for (const auto& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;
}

// Floors 1 to 9, with floor 7 split into tiers a, b and c whose sideways uses are named, and
// platform/linux as a nested folder on floor 2 that uses platform.
constexpr const char* kSmallFloors = R"(# a small house
common    1
platform  2
platform/linux 2  platform
crypto    3
store     4
vault     5
app       6
ops       7a
auth      7b  ops
intruder  7b
totp      7c  auth ops
guard     7c  auth
commands  8
shell     9
)";

// The check itself, on small trees: it must name what is wrong and where.
TEST(Layering, FindsWhatRunsUpRoundOrAsideAndNamesIt) {
    using Files = std::map<std::string, std::string>;
    // Files are keyed by path from the tree root; the expected faults may come in any order, and
    // floors defaults to kSmallFloors.
    struct Case {
        const char* name;
        Files files;
        std::vector<std::string> faults;
        std::string floors = kSmallFloors;
    };
    const Case cases[] = {
        {"downward, sideways where named, within a folder, and from outside src/",
         {{"src/store/a.cpp",
           "#include \"store/a.hpp\"\n#include \"a.hpp\"\n#include \"crypto/b.hpp\"\n#include \"common/c.hpp\"\n"},
          {"src/store/a.hpp", ""},
          {"src/crypto/b.hpp", ""},
          {"src/common/c.hpp", ""},
          {"src/commands/d.cpp", "#include \"auth/e.hpp\"\n#include \"app/f.hpp\"\n"},
          {"src/auth/e.hpp", "#include \"ops/g.hpp\"\n"},
          {"src/ops/g.hpp", ""},
          {"src/app/f.hpp", ""},
          {"src/totp/h.cpp", "#include \"auth/e.hpp\"\n#include \"ops/g.hpp\"\n"},
          {"src/platform/linux/i.cpp", "#include \"platform/j.hpp\"\n#include \"common/c.hpp\"\n"},
          {"src/platform/linux/i.hpp", ""},
          {"src/platform/j.hpp", ""},
          {"src/shell/k.cpp", "#include \"platform/linux/i.hpp\"\n#include \"commands/d.hpp\"\n"},
          {"src/shell/tests/k_test.cpp",
           "#include \"../k.hpp\"\n#include \"shell/k.hpp\"\n#include \"support/temp_dir.hpp\"\n"},
          {"tests/unit/l_test.cpp",
           "#include \"platform/linux/i.hpp\"\n#include \"shell/k.hpp\"\n#include \"../support/m.hpp\"\n"}},
         {}},
        {"what is not a header of src/",
         {{"src/platform/a.cpp",
           "#include <linux/fs.h>\n#include <gtest/gtest.h>\n#include <nowhere/b.hpp>\n"
           "#include \"icon_data.hpp\"\n#include \"nowhere/x.hpp\"\n"},
          {"src/platform/linux/c.hpp", ""}},
         {}},
        {"upward",
         {{"src/store/a.cpp", "// a file\n#include \"vault/b.hpp\"\n"}, {"src/vault/b.hpp", ""}},
         {"src/store/a.cpp:2: store/ (floor 4) includes vault/ (floor 5)"}},
        {"an action folder reaching the commands",
         {{"src/auth/a.cpp", "#  include \"commands/args.hpp\"\n"}, {"src/commands/args.hpp", ""}},
         {"src/auth/a.cpp:1: auth/ (floor 7b) includes commands/ (floor 8)"}},
        {"an earlier tier reaching a later one",
         {{"src/ops/a.cpp", "#include \"auth/b.hpp\"\n"}, {"src/auth/b.hpp", "#include \"ops/c.hpp\"\n"}},
         {"src/ops/a.cpp:1: ops/ (floor 7a) includes auth/ (floor 7b)"}},
        {"a sideways use its line does not name",
         {{"src/intruder/a.cpp", "#include \"auth/b.hpp\"\n"},
          {"src/guard/c.cpp", "#include \"ops/d.hpp\"\n#include \"totp/e.hpp\"\n"}},
         {"src/intruder/a.cpp:1: intruder/ includes auth/, which its line in floors.txt does not name",
          "src/guard/c.cpp:1: guard/ includes ops/, which its line in floors.txt does not name",
          "src/guard/c.cpp:2: guard/ includes totp/, which its line in floors.txt does not name"}},
        {"a circle its lines name",
         {{"src/totp/a.hpp", "#include \"guard/b.hpp\"\n"},
          {"src/guard/b.hpp", "#include \"auth/c.hpp\"\n"},
          {"src/auth/c.hpp", "#include \"totp/a.hpp\"\n"}},
         {"floors.txt:1: totp/ uses guard/, which uses totp/ back",
          "floors.txt:2: guard/ uses auth/, which uses guard/ back",
          "floors.txt:3: auth/ uses totp/, which uses auth/ back"},
         "totp 7c guard\nguard 7c auth\nauth 7c totp\n"},
        {"a folder floors.txt does not list",
         {{"src/items/a.cpp", "#include \"ops/b.hpp\"\n"}, {"src/commands/c.cpp", "#include \"items/a.hpp\"\n"}},
         {"src/items/: a folder floors.txt does not list"}},
        {"a header of src/ written with <…>",
         {{"src/vault/a.cpp", "#include <store/index.hpp>\n"},
          {"src/store/b.cpp", "#include <store/b.hpp>\n"},
          {"tests/unit/c_test.cpp", "#include <app/d.hpp>\n"},
          {"bench/e.cpp", "#include <platform/linux/f.hpp>\n"}},
         {"src/vault/a.cpp:1: <store/index.hpp> is a header of src/, written with <…>",
          "src/store/b.cpp:1: <store/b.hpp> is a header of src/, written with <…>",
          "tests/unit/c_test.cpp:1: <app/d.hpp> is a header of src/, written with <…>",
          "bench/e.cpp:1: <platform/linux/f.hpp> is a header of src/, written with <…>"}},
        {"a path through .. that leaves its folder",
         {{"src/vault/a.cpp", "#include \"../store/b.hpp\"\n"},
          {"src/common/c.cpp", "#include \"../../d.hpp\"\n"},
          {"src/shell/tests/e_test.cpp", "#include \"../../app/f.hpp\"\n"},
          {"tests/unit/g_test.cpp", "#include \"../../src/store/b.hpp\"\n"},
          {"fuzz/h.cpp", "#include \"../tests/support/x.hpp\"\n"}},
         {"src/vault/a.cpp:1: \"../store/b.hpp\" reaches store/ through ..",
          "src/common/c.cpp:1: \"../../d.hpp\" climbs out of src/",
          "src/shell/tests/e_test.cpp:1: \"../../app/f.hpp\" reaches app/ through ..",
          "tests/unit/g_test.cpp:1: \"../../src/store/b.hpp\" reaches store/ through .."}},
        {"the core reaching the Linux implementations",
         {{"src/platform/linux/a.hpp", ""},
          {"src/platform/b.cpp", "#include \"platform/linux/a.hpp\"\n"},
          {"src/platform/c.cpp", "#include \"linux/a.hpp\"\n"},
          {"src/commands/d.cpp", "#include \"platform/linux/a.hpp\"\n"}},
         {"src/platform/b.cpp:1: platform/ includes platform/linux/, which is kept out of the core",
          "src/platform/c.cpp:1: platform/ includes platform/linux/, which is kept out of the core",
          "src/commands/d.cpp:1: commands/ includes platform/linux/, which is kept out of the core"}},
        {"lines floors.txt cannot hold",
         {},
         {"floors.txt:2: cannot read \"ops seven\"", "floors.txt:3: cannot read \"Vault 5\"",
          "floors.txt:4: cannot read \"lonely\"", "floors.txt:5: cannot read \"zero 0\"",
          "floors.txt:7: ops/ is listed twice"},
         "common 1  # comment\nops seven\nVault 5\nlonely\nzero 0\nops 7a\nops 7b\n"},
        {"uses floors.txt cannot allow",
         {},
         {"floors.txt:3: auth/ uses nowhere/, which has no line",
          "floors.txt:3: auth/ (floor 7b) uses store/ (floor 4), which is not on its floor",
          "floors.txt:3: auth/ (floor 7b) uses guard/ (floor 7c), a later tier",
          "floors.txt:5: platform/ uses platform/, which uses platform/ back"},
         "store 4\nguard 7c\nauth 7b nowhere store guard\nops 7a\nplatform 2 platform\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // src/ is made even when a case has no files in it, since layering_faults iterates it and
        // std::filesystem::directory_iterator throws on a missing folder.
        fs::create_directories(dir.path() / "src");
        for (const auto& [path, text] : c.files) {
            fs::create_directories((dir.path() / path).parent_path());
            std::ofstream(dir.path() / path) << text;
        }
        auto got = layering_faults(dir.path(), c.floors);
        // Both lists are sorted because fault order follows directory iteration and map order,
        // neither of which the cases fix.
        std::sort(got.begin(), got.end());
        auto want = c.faults;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

}  // namespace
}  // namespace qm
