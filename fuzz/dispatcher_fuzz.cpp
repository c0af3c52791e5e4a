// Every command of the page with arbitrary JSON arguments, on a locked and
// on an unlocked vault, through the dispatcher a host drives.
//
// Input: a first line "<state> <command>" (state "U": the vault is unlocked
// first; anything else: it stays locked), then the arguments as JSON text.
// In argument strings, "@/" stands for this run's root folder, "@item0" and
// "@item1" for the ids of the vault's two items and "@recovery" for its
// recovery key, so that seeds reach the roads that need them.
//
// Containment: the commands protect (and wipe) and restore (and write) real
// files. Every folder the core knows (data, local data, temporary, HOME,
// XDG folders, TMPDIR) lies inside a root folder of this process, every
// platform seam is a headless or fake one (no process is ever frozen, no
// camera or program started, no desktop or network reached), and an input
// is refused before it runs unless every string in its arguments, read as a
// path from the working folder (inside the root), stays inside the root,
// links resolved. A filter in the harness works wherever the fuzzer runs
// (CI as root, a developer without privileges, a container without
// namespaces), where a mount namespace or chroot would not.
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "commands/core.hpp"
#include "applock/holds.hpp"
#include "fuzz_common.hpp"
#include "platform/camera.hpp"
#include "store/paths.hpp"
#include "support/fake_user_key_store.hpp"

using namespace qm;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kPassword = "Orange-Vélo-42!";
constexpr std::int64_t kNow = 1'750'000'000;

class NoProcesses final : public platform::ProcessTable {
public:
    std::vector<platform::ProcessEntry> list() override { return {}; }
    std::optional<platform::ProcessFacts> facts(std::uint32_t) override { return std::nullopt; }
    std::vector<std::string> arguments(std::uint32_t) override { return {}; }
    std::optional<fs::path> working_dir(std::uint32_t) override { return std::nullopt; }
    bool set_suspended(const platform::ProcessId&, bool) override { return false; }
};

struct World {
    fs::path root;      // everything the core may touch
    fs::path pristine;  // the root as the template left it
    std::vector<std::string> items;
    std::string recovery;
};

World& world() {
    static World w;
    return w;
}

// Folders of the root that a run may change; restored before every input.
const char* const kParts[] = {"data", "local", "run", "home", "tmp"};

store::Paths paths_of(const fs::path& root) { return {root / "data", root / "local", root / "run" / "Quillmere"}; }

std::unique_ptr<commands::CoreImpl> start(const fs::path& root, platform::Clock& clock) {
    auto seams = std::make_shared<app::HostSeams>();
    seams->camera = std::make_shared<platform::FixedCamera>();
    commands::CoreOptions options{{"quillmere"}, true, nullptr, seams};
    auto core = commands::start_core_with(std::move(options), paths_of(root), clock);
    if (!core) fuzz::broken(core.error().c_str());
    return std::move(core).value();
}

app::CommandResult call(commands::Core& core, const std::string& cmd, const json& args) {
    std::promise<app::CommandResult> p;
    auto f = p.get_future();
    core.invoke(cmd, args, [&p](app::CommandResult r) { p.set_value(std::move(r)); });
    return f.get();
}

json must(commands::Core& core, const std::string& cmd, const json& args) {
    auto r = call(core, cmd, args);
    if (!r) fuzz::broken((cmd + ": " + r.error()).c_str());
    return json(r.value());
}

void point_environment_at(const fs::path& root) {
    const std::pair<const char*, fs::path> vars[] = {
        {"HOME", root / "home"},
        {"XDG_CONFIG_HOME", root / "home" / ".config"},
        {"XDG_DATA_HOME", root / "home" / ".local" / "share"},
        {"XDG_CACHE_HOME", root / "home" / ".cache"},
        {"XDG_STATE_HOME", root / "home" / ".local" / "state"},
        {"XDG_RUNTIME_DIR", root / "run"},
        {"APPDATA", root / "data"},
        {"LOCALAPPDATA", root / "local"},
        {"TMPDIR", root / "tmp"},
    };
    for (const auto& [name, value] : vars) ::setenv(name, value.c_str(), 1);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QM_TEST_STOP_AT"}) ::unsetenv(name);
    ::setenv(platform::kCameraCommandVariable, "", 1);
}

void restore_root(const World& w) {
    // Everything a command left in the root goes, not only the folders it had.
    fuzz::remove_tree(w.root);
    fs::create_directory(w.root);
    std::error_code ec;
    for (const char* part : kParts) {
        fs::copy(w.pristine / part, w.root / part, fs::copy_options::recursive, ec);
        if (ec) fuzz::broken("the root folder cannot be restored");
    }
    // The working folder was among those replaced.
    if (::chdir((w.root / "home").c_str()) != 0) fuzz::broken("no working folder");
}

// A vault with a file and a folder protected, locked, as the pristine root.
void make_world() {
    World& w = world();
    w.root = fuzz::scratch() / "root";
    w.pristine = fuzz::scratch() / "pristine";
    for (const char* part : kParts) fs::create_directories(w.root / part);
    point_environment_at(w.root);
    if (::chdir((w.root / "home").c_str()) != 0) fuzz::broken("no working folder");
    static test::ScopedUserKeyStore protection;
    static NoProcesses processes;
    applock::set_process_table(&processes);

    platform::ManualClock clock{kNow};
    auto core = start(w.root, clock);
    const json key = must(*core, "setup_begin", {{"password", kPassword}});
    w.recovery = key.get<std::string>();
    must(*core, "setup_confirm", {{"recovery", w.recovery}});
    fuzz::write_file(w.root / "home" / "notes.txt", "des notes");
    fs::create_directories(w.root / "home" / "photos" / "2024");
    fuzz::write_file(w.root / "home" / "photos" / "2024" / "a.jpg", "\xFF\xD8\xFF\xD9");
    must(*core, "protect", {{"paths", {(w.root / "home" / "notes.txt").string(), (w.root / "home" / "photos").string()}}});
    for (const auto& item : must(*core, "list_items", json::object())) w.items.push_back(item["id"].get<std::string>());
    fuzz::write_file(w.root / "home" / "letter.txt", "une lettre");
    must(*core, "lock", json::object());
    core->shutdown();
    core.reset();

    fs::create_directories(w.pristine);
    for (const char* part : kParts) fs::copy(w.root / part, w.pristine / part, fs::copy_options::recursive);
}

void substitute(json& v, const World& w) {
    if (v.is_string()) {
        std::string& s = v.get_ref<std::string&>();
        if (s.starts_with("@/")) s = (w.root / s.substr(2)).string();
        else if (s == "@item0" || s == "@item1") s = w.items.at(s == "@item0" ? 0 : 1);
        else if (s == "@recovery") s = w.recovery;
    } else if (v.is_structured()) {
        for (auto& e : v) substitute(e, w);
    }
}

bool inside(const fs::path& p, const fs::path& root) {
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q)
        if (q == p.end() || *q != *r) return false;
    return true;
}

// Every string, taken as a path from the working folder (root/home), stays in the root.
bool contained(const json& v, const fs::path& root) {
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        if (s.find('\0') != std::string::npos) return false;
        const fs::path p = (root / "home" / s).lexically_normal();
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(p, ec);
        return inside(p, root) && !ec && inside(real, root);
    }
    if (v.is_structured()) {
        for (const auto& e : v)
            if (!contained(e, root)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    make_world();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text_of(data, size);
    const std::size_t eol = input.find('\n');
    const std::string_view head = input.substr(0, eol);
    if (head.size() < 2 || head[1] != ' ') return -1;
    const bool unlocked = head[0] == 'U';
    const std::string command(head.substr(2));
    json args = eol == std::string_view::npos ? json::object() : json::parse(input.substr(eol + 1), nullptr, false);
    if (args.is_discarded()) return -1;

    const World& w = world();
    restore_root(w);
    substitute(args, w);
    if (!contained(args, w.root)) return -1;

    platform::ManualClock clock{kNow};
    auto core = start(w.root, clock);
    if (unlocked) must(*core, "unlock", {{"password", kPassword}});
    // A second answer would set the promise twice: the run stops there.
    (void)call(*core, command, args);
    core->shutdown();
    return 0;
}
