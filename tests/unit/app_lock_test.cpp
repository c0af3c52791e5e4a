// What the app lock compares and keeps: a locked entry against the process
// that runs it (links, scripts), the processes it must never freeze, the
// system's process table, and the list of frozen processes on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "applock/holds.hpp"
#include "applock/locked_program.hpp"
#include "platform/process.hpp"
#include "support/child.hpp"
#include "support/fake_processes.hpp"
#include "support/temp_dir.hpp"

namespace qm::applock {
namespace {

namespace fs = std::filesystem;
using test::FakeProcesses;

// Writes the text byte for byte, since binary mode converts no line ends, then sets the mode. The
// mode defaults to owner read, write and execute. The stream is a temporary, so it is closed and
// flushed before fs::permissions runs. Returning the path lets callers write and name a file in
// one expression.
fs::path write_program(const fs::path& p, const std::string& text, fs::perms mode = fs::perms::owner_all) {
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, mode);
    return p;
}

// ---- which process runs a locked entry ------------------------------------------

// A folder with a program, links to it, and scripts of several kinds.
struct Programs {
    // Builds two kinds of link. "lien" is an absolute link to the program. "lien-de-lien" is a
    // relative link that resolves inside bin to "lien", so reaching the program takes two hops.
    // The three scripts differ only in their first line: a bare interpreter, an interpreter with
    // the single argument "-e", and a program found through env.
    Programs() {
        fs::create_directories(dir / "bin");
        write_program(prog, "\x7f" "ELF program");
        fs::create_symlink(prog, dir / "bin" / "lien");
        fs::create_symlink("lien", dir / "bin" / "lien-de-lien");
        write_program(script, "#!/bin/sh\nsleep 60\n");
        fs::create_symlink(script, dir / "bin" / "outil-lien");
        write_program(script_arg, "#!/bin/sh -e\nsleep 60\n");
        write_program(script_env, "#!/usr/bin/env sh\nsleep 60\n");
    }
    // dir must stay declared before the paths below, because their initialisers read it before the
    // constructor body runs.
    test::TempDir dir;
    fs::path prog = dir / "bin" / "programme";
    fs::path script = dir / "bin" / "outil";
    fs::path script_arg = dir / "bin" / "outil-e";
    fs::path script_env = dir / "bin" / "outil-env";
    // The canonical path is used so that the fake image equals the file the system shows after
    // following any link at /bin/sh.
    fs::path sh = fs::canonical("/bin/sh");
};

// Each case gives a fake process the image and arguments it would show. A script counts as running
// only when the interpreter's arguments name it where the kernel puts it: right after the
// interpreter, or after the shebang's one argument. A relative name needs a known working folder.
// For example, {"/bin/sh", "-c", "sleep 60", s} names the script, but only as data after -c, so it
// does not match.
TEST(LockedTarget, TheFileThatRunsIsWhatMatches) {
    Programs p;
    const std::string s = p.script.string();
    struct Case {
        const char* what;
        fs::path entry;  // the path the owner chose
        fs::path image;  // what /proc/<pid>/exe shows
        std::vector<std::string> args;
        std::optional<fs::path> cwd;
        bool runs;
    } cases[] = {
        {"the program itself", p.prog, p.prog, {}, {}, true},
        {"chosen through a link", p.dir / "bin" / "lien", p.prog, {}, {}, true},
        {"through a link to a link", p.dir / "bin" / "lien-de-lien", p.prog, {}, {}, true},
        {"another program", p.prog, p.dir / "bin" / "autre", {}, {}, false},
        {"a script started by the kernel", p.script, p.sh, {"/bin/sh", s}, {}, true},
        {"a script started through a link to it", p.script, p.sh, {"/bin/sh", (p.dir / "bin" / "outil-lien").string()}, {}, true},
        {"a script chosen through a link", p.dir / "bin" / "outil-lien", p.sh, {"/bin/sh", s}, {}, true},
        {"a script by hand, from its folder", p.script, p.sh, {"sh", "./outil"}, p.dir / "bin", true},
        {"a relative path with no known folder", p.script, p.sh, {"sh", "./outil"}, {}, false},
        {"the script named as data after -c", p.script, p.sh, {"/bin/sh", "-c", "sleep 60", s}, {}, false},
        {"the script as an argument of another script", p.script, p.sh, {"/bin/sh", "/tmp/autre", s}, {}, false},
        {"an editor open on the script", p.script, p.dir / "bin" / "editeur", {"editeur", s}, {}, false},
        {"another interpreter given the script", p.script, p.prog, {"programme", s}, {}, false},
        {"the shebang's argument before the script", p.script_arg, p.sh, {"/bin/sh", "-e", p.script_arg.string()}, {}, true},
        {"another option before the script", p.script_arg, p.sh, {"/bin/sh", "-x", p.script_arg.string()}, {}, false},
        {"env hands the script to the program it finds", p.script_env, p.sh, {"sh", p.script_env.string()}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The 64-character digest is only there to be well formed; these cases turn on the path.
        const vault::LockedApp app{c.entry.string(), std::string(64, 'a'), "App"};
        const LockedTarget target = locked_target(app);
        FakeProcesses table;
        // One row for pid 100, with the parent in the fourth field, followed by the arguments and
        // the working folder the matcher may consult.
        table.table = {{100, c.image, 1, 1, c.args, c.cwd}};
        const platform::ProcessEntry entry{100, c.image};
        ExaminedProcess process(table, entry);
        EXPECT_EQ(process.running(target).has_value(), c.runs);
    }
}

// The table is left empty, so only the image in the entry decides. Separators and letter case are
// normalised before comparing: "\\opt\\Tools\\app" and "/OPT/tools/APP" both equal
// "/opt/Tools/app". A renamed file or another folder does not match.
TEST(LockedTarget, PathsWrittenAnotherWayStillCompareEqual) {
    struct Case {
        const char* what;
        std::string entry, image;
        bool runs;
    } cases[] = {
        {"same", "/opt/Tools/app", "/opt/Tools/app", true},
        {"other separators", "\\opt\\Tools\\app", "/opt/Tools/app", true},
        {"other case", "/OPT/tools/APP", "/opt/Tools/app", true},
        {"renamed copy", "/opt/Tools/app", "/opt/Tools/app-copy", false},
        {"other folder", "/opt/Tools/app", "/tmp/app", false},
    };
    for (const auto& c : cases) {
        const vault::LockedApp app{c.entry, std::string(64, 'a'), "App"};
        FakeProcesses table;
        const platform::ProcessEntry entry{100, c.image};
        ExaminedProcess process(table, entry);
        EXPECT_EQ(process.running(locked_target(app)).has_value(), c.runs) << c.what;
    }
}

// A match needs exactly 64 characters that are equal without regard to case. A 63- or 65-character
// string fails even when every character agrees.
TEST(LockedTarget, DigestsCompareWithoutRegardToCase) {
    const std::string digest(64, 'a');
    struct Case {
        const char* what;
        std::string locked;
        bool match;
    } cases[] = {
        {"same", digest, true},
        {"upper case", std::string(64, 'A'), true},
        {"too short", std::string(63, 'a'), false},
        {"too long", std::string(65, 'a'), false},
        {"empty", "", false},
        {"an updated program", std::string(64, 'b'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(digest_matches(c.locked, digest), c.match) << c.what;
    // Two empty digests do not match, so an entry with no digest cannot match anything.
    EXPECT_FALSE(digest_matches("", "")) << "an empty digest never matches";
}

TEST(Shebang, ReadAsTheKernelReadsIt) {
    // "#!/" plus kShebangBytes - 3 characters fills exactly what is read, with no line end. The
    // name may therefore be cut, and the parse gives nothing.
    const std::string long_name = "#!/" + std::string(kShebangBytes - 3, 'x');
    // Blanks and tabs after "#!" are skipped and the name ends at the first blank. The rest,
    // trimmed, becomes one argument that keeps its inner blanks. A line end, a NUL or the end of a
    // short file ends the line.
    struct Case {
        const char* what;
        std::string head;
        std::optional<Shebang> line;
    } cases[] = {
        {"plain", "#!/bin/sh\necho", Shebang{"/bin/sh", ""}},
        {"blanks around, one argument", "#! \t/usr/bin/python3  -u \t\nx", Shebang{"/usr/bin/python3", "-u"}},
        {"the argument keeps its inner blanks", "#!/usr/bin/env -S a b\n", Shebang{"/usr/bin/env", "-S a b"}},
        {"no line end in a short file", "#!/bin/sh", Shebang{"/bin/sh", ""}},
        {"a NUL ends the line", std::string("#!/bin/sh -e\0-x\n", 16), Shebang{"/bin/sh", "-e"}},
        {"a name cut by the end of what is read", long_name, std::nullopt},
        {"no name", "#!  \n/bin/sh", std::nullopt},
        {"no marker", "/bin/sh\n", std::nullopt},
        {"one character", "#", std::nullopt},
        {"empty", "", std::nullopt},
        {"a program", "\x7f" "ELF\x02\x01", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_shebang(c.head), c.line) << c.what;
}

// A script is refused when the process it would start could not be matched back to it. That is the
// case when env gets options, an assignment, nothing, or a name not found; when the interpreter is
// missing or relative; or when the interpreter is itself a script. A plain program and plain
// shebangs pass.
TEST(Shebang, AScriptIsRefusedWhenItsRunningProcessCouldNotBeRecognised) {
    test::TempDir dir;
    const fs::path inner = write_program(dir / "inner", "#!/bin/sh\n");
    struct Case {
        const char* what;
        std::string text;
        bool refused;
    } cases[] = {
        {"a program", "\x7f" "ELF", false},
        {"a plain script", "#!/bin/sh\n", false},
        {"env with a program name", "#!/usr/bin/env sh\n", false},
        {"env with options", "#!/usr/bin/env -S sh -e\n", true},
        {"env with a variable", "#!/usr/bin/env A=1\n", true},
        {"env naming nothing", "#!/usr/bin/env\n", true},
        {"env naming a missing program", "#!/usr/bin/env pas-de-tel-programme-ici\n", true},
        {"a missing interpreter", "#!/pas/de/tel/interpreteur\n", true},
        {"a relative interpreter", "#!sh\n", true},
        {"an interpreter that is itself a script", "#!" + inner.string() + "\n", true},
    };
    for (const auto& c : cases) {
        // The same path "f" is rewritten for every case, and the ofstream truncates whatever the
        // case before it wrote.
        const fs::path file = write_program(dir / "f", c.text);
        EXPECT_EQ(script_cannot_be_recognised(file), c.refused) << c.what;
    }
}

// ---- the processes that are never frozen ----------------------------------------

TEST(Ancestry, ThisProcessAndEveryProcessItDescendsFrom) {
    FakeProcesses table;
    const std::uint32_t self = platform::own_pid();
    // This builds the chain self → 500 → 400 → 1, where pid 1 appears only as 400's parent. 600 is
    // another child of 400, so it is beside the chain rather than on it.
    table.table = {{self, "/q", 1, 500}, {500, "/a", 1, 400}, {400, "/b", 1, 1}, {600, "/c", 1, 400}};
    for (std::uint32_t pid : {self, 500u, 400u, 1u}) EXPECT_TRUE(is_self_or_ancestor(table, pid)) << pid;
    EXPECT_FALSE(is_self_or_ancestor(table, 600)) << "a sibling";

    // 500 and 501 name each other as parents, so the walk from self would never reach the top. It
    // must stop, and 600 is reported as not found.
    table.table = {{self, "/q", 1, 500}, {500, "/a", 1, 501}, {501, "/b", 1, 500}};
    EXPECT_FALSE(is_self_or_ancestor(table, 600)) << "a table that loops ends";
}

// ---- the system's process table ---------------------------------------------------

TEST(ProcStat, ReadPastANameThatHoldsAnything) {
    // After the name come the state "S", then the parent 42, and the 22nd field overall holds the
    // start time 98765. The parser must read past the last ")", because names such as "a) b (c) d"
    // hold parentheses and blanks. A start time of "-5" fails because it is not an unsigned
    // number.
    const std::string tail = " S 42 7 7 0 -1 4194304 100 0 0 0 1 2 0 0 20 0 1 0 98765 1000 10 18446744073709551615\n";
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::pair<std::uint32_t, std::uint64_t>> facts;
    } cases[] = {
        {"plain", "123 (sleep)" + tail, std::pair{42u, 98765ull}},
        {"blanks and parentheses in the name", "123 (a) b (c) d)" + tail, std::pair{42u, 98765ull}},
        {"no name", "123 sleep S 42", std::nullopt},
        {"cut before the start time", "123 (x) S 42 7 7 0 -1 4194304 100", std::nullopt},
        {"a parent that is no number", "123 (x) S 4x2 7 7 0 -1 4194304 100 0 0 0 1 2 0 0 20 0 1 0 98765 1", std::nullopt},
        {"a start time that is no number", "123 (x) S 42 7 7 0 -1 4194304 100 0 0 0 1 2 0 0 20 0 1 0 -5 1", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto facts = platform::parse_proc_stat(c.text);
        ASSERT_EQ(facts.has_value(), c.facts.has_value());
        if (facts) {
            EXPECT_EQ(std::pair(facts->parent, facts->start), *c.facts);
            EXPECT_FALSE(facts->stopped);
        }
    }
    // Only a stop signal's "T" reads as stopped; a traced process ("t") is someone else's.
    std::string stopped = "123 (T) T" + tail.substr(2);
    EXPECT_TRUE(platform::parse_proc_stat(stopped).value().stopped);
    // Index 8 is the state letter after "123 (T) ". Because the name itself is "T", this also
    // shows the state is read after the name.
    stopped[8] = 't';
    EXPECT_FALSE(platform::parse_proc_stat(stopped).value().stopped);
}

TEST(ProcStat, CommandLinesSplitAtNul) {
    using V = std::vector<std::string>;
    // A trailing NUL ends the last argument without adding an empty one. Two NULs in a row give an
    // empty argument. Text with no NUL is a single argument. The second parameter caps how many
    // arguments are kept.
    EXPECT_EQ(platform::split_command_line(std::string("/bin/sh\0-e\0x\0", 12)), (V{"/bin/sh", "-e", "x"}));
    EXPECT_EQ(platform::split_command_line("rewritten without end"), (V{"rewritten without end"}));
    EXPECT_EQ(platform::split_command_line(std::string("a\0\0b\0", 5)), (V{"a", "", "b"}));
    EXPECT_EQ(platform::split_command_line(""), V{});
    EXPECT_EQ(platform::split_command_line(std::string("1\0" "2\0" "3\0", 6), 2), (V{"1", "2"}));
}

// This reads the live process table, so the facts for this process must name the real parent.
TEST(SystemProcessTable, SeesAChildAsItRuns) {
    auto& table = platform::system_process_table();
    const auto own = table.facts(platform::own_pid());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->parent, static_cast<std::uint32_t>(::getppid()));

    test::Child child({"/bin/sleep", "60"});
    ASSERT_GT(child.pid, 0);
    const auto pid = static_cast<std::uint32_t>(child.pid);
    // Waiting for the sleeping state means the child has finished exec, so its arguments and image
    // belong to sleep and not to the forked copy of this process.
    ASSERT_TRUE(child.reaches_state('S'));
    const auto facts = table.facts(pid);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->parent, platform::own_pid());
    // The child started after this process, so its start time cannot be earlier.
    EXPECT_GE(facts->start, own->start);
    EXPECT_EQ(table.arguments(pid), (std::vector<std::string>{"/bin/sleep", "60"}));
    EXPECT_EQ(table.working_dir(pid), fs::current_path());
    bool listed = false;
    for (const auto& e : table.list())
        if (e.pid == pid) listed = e.image == fs::canonical("/bin/sleep");
    EXPECT_TRUE(listed);
    // Pid 0 and the largest 32-bit value give no facts.
    EXPECT_FALSE(table.facts(0));
    EXPECT_FALSE(table.facts(0xFFFFFFFFu));
}

TEST(SystemProcessTable, ASignalReachesOnlyTheProcessThatWasNamed) {
    auto& table = platform::system_process_table();
    test::Child held({"/bin/sleep", "60"});
    test::Child stopped_by_its_user({"/bin/sleep", "60"});
    ASSERT_GT(held.pid, 0);
    ASSERT_GT(stopped_by_its_user.pid, 0);
    // A ProcessId pairs a pid with its start time, so a signal aimed at one process cannot land on
    // a later process that was given the same pid.
    const platform::ProcessId id{static_cast<std::uint32_t>(held.pid),
                                 table.facts(static_cast<std::uint32_t>(held.pid)).value().start};
    const platform::ProcessId other{static_cast<std::uint32_t>(stopped_by_its_user.pid),
                                    table.facts(static_cast<std::uint32_t>(stopped_by_its_user.pid)).value().start};

    // The same pid with another start time stands for a process that ended
    // and whose pid was handed out again.
    EXPECT_FALSE(table.set_suspended({id.pid, id.start + 1}, true));
    ASSERT_TRUE(table.set_suspended(id, true));
    ASSERT_TRUE(held.reaches_state('T'));
    EXPECT_TRUE(table.facts(id.pid).value().stopped);

    ::kill(stopped_by_its_user.pid, SIGSTOP);
    ASSERT_TRUE(stopped_by_its_user.reaches_state('T'));
    // Resuming with the wrong start time is refused. The process its user stopped must stay
    // stopped, as the check below confirms.
    EXPECT_FALSE(table.set_suspended({other.pid, other.start + 1}, false));
    ASSERT_TRUE(table.set_suspended(id, false));
    ASSERT_TRUE(held.reaches_state('S'));  // by then a wrongly sent signal would have landed too
    EXPECT_EQ(stopped_by_its_user.state(), 'T');

    // Pid 0, this process's own pid and the largest pid are refused whatever start time is given.
    for (std::uint32_t pid : {0u, platform::own_pid(), 0xFFFFFFFFu})
        EXPECT_FALSE(table.set_suspended({pid, 1}, true)) << pid;
}

// ---- the frozen list on disk --------------------------------------------------------

TEST(FrozenAppsFile, ReadsBackWhatItWritesAndNothingElse) {
    using Ids = std::vector<platform::ProcessId>;
    // The largest 32-bit pid and the largest 64-bit start time both survive a write and a read.
    const Ids ids{{100, 7}, {4294967295u, 18446744073709551615ull}};
    EXPECT_EQ(read_frozen_apps(serialize_frozen_apps(ids)), ids);
    // The written form is compact JSON, one object per process, with the keys pid and startTime.
    EXPECT_EQ(serialize_frozen_apps({{100, 7}}), R"([{"pid":100,"startTime":7}])");

    std::string many = "[";
    // The loop runs kMaxFrozenRecords + 1 times, and the trailing comma is then turned into the
    // closing bracket. Reading keeps only the first kMaxFrozenRecords records.
    for (std::size_t i = 0; i <= kMaxFrozenRecords; ++i) many += R"({"pid":1,"startTime":1},)";
    many.back() = ']';
    // This is valid JSON, but padding takes it past kMaxFrozenFileBytes, so it is rejected for its
    // size alone.
    std::string huge = R"([{"pid":1,"startTime":1})" + std::string(kMaxFrozenFileBytes, ' ') + "]";
    struct Case {
        const char* what;
        std::string text;
        std::size_t count;
    } cases[] = {
        {"array form of a record", "[[5,6]]", 1},
        {"a repeated key", R"([{"pid":1,"pid":2,"startTime":1}])", 0},
        {"a missing start time", R"([{"pid":1}])", 0},
        {"a negative pid", R"([{"pid":-1,"startTime":1}])", 0},
        {"a pid beyond 32 bits", R"([{"pid":4294967296,"startTime":1}])", 0},
        {"text", R"([{"pid":"1","startTime":1}])", 0},
        {"not a list", R"({"pid":1,"startTime":1})", 0},
        {"not JSON", "\xff\xfe", 0},
        {"empty", "", 0},
        {"more than can be frozen", many, kMaxFrozenRecords},
        {"larger than any list we write", huge, 0},
    };
    // Each refused case holds a single record, so a count of 0 shows that record was dropped. The
    // two-number array [5, 6] is accepted as one record.
    for (const auto& c : cases) EXPECT_EQ(read_frozen_apps(c.text).size(), c.count) << c.what;
}

}  // namespace
}  // namespace qm::applock
