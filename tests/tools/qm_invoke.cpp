// qm-invoke: the headless host. Starts the core as the desktop program does
// (same state, dispatcher and threads, headless seams), then reads one request
// per line on standard input, {"cmd":"name","args":{...}}, and writes one line
// per answer, {"ok":true,"value":...} or {"ok":false,"error":"text"}, in
// request order, and one line {"event":"name","payload":...} per event as it
// is emitted. Each request is answered before the next is read, so a script
// sees the effect of every command in the next one. At the end of its input
// it runs the exit steps and ends. Nothing else is written on standard output.
//
//   qm-invoke [--test-kdf] [PATH...]
//
// The folders come from APPDATA, LOCALAPPDATA and XDG_RUNTIME_DIR. As the
// desktop program, it refuses to start while another program holds the
// data folder.
// --test-kdf gives the store the cheapest legal key-derivation cost.
// QM_TEST_STOP_AT=NAME kills the process (SIGKILL) the first time the named
// instant of a long operation is reached, as a crash would stop it.
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/host.hpp"
#include "common/secret.hpp"
#include "common/test_point.hpp"
#include "platform/linux/secret_service_key_store.hpp"
#ifdef QM_INVOKE_HOTKEY
#include "panic/hotkey.hpp"
#include "shell/hotkey.hpp"
#endif

namespace {

using nlohmann::ordered_json;

std::mutex out_mutex;

void write_line(const ordered_json& j) {
    // Text that is not valid UTF-8 is written with replacement characters
    // rather than breaking the one-line-per-message contract.
    std::string line = j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    std::lock_guard lk(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class StdoutEvents final : public qm::app::EventSink {
public:
    void emit(std::string_view event, const ordered_json& payload) override {
        ordered_json line;
        line["event"] = std::string(event);
        line["payload"] = payload;
        write_line(line);
    }
};

// Requests carry passwords and recovery keys: no copy outlives its request.
void wipe_json(nlohmann::json& j) {
    if (j.is_string())
        qm::wipe_string(j.get_ref<std::string&>());
    else if (j.is_structured())
        for (auto& v : j) wipe_json(v);
}

ordered_json answer_line(const qm::app::CommandResult& r) {
    ordered_json line;
    line["ok"] = r.ok();
    if (r.ok())
        line["value"] = r.value();
    else
        line["error"] = r.error();
    return line;
}

const char* stop_at = nullptr;

void stop_if_named(std::string_view name) {
    if (name == stop_at) std::raise(SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
    if ((stop_at = std::getenv("QM_TEST_STOP_AT"))) qm::test_point::set_hook(stop_if_named);
    qm::commands::CoreOptions options;
    options.argv.emplace_back(argc > 0 ? argv[0] : "qm-invoke");
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--test-kdf")
            options.test_kdf = true;
        else
            options.argv.push_back(std::move(a));
    }
    options.events = std::make_shared<StdoutEvents>();

    // As the desktop program: the keyring of the session bus, if there is one.
    qm::platform::install_user_key_store(qm::platform::make_secret_service_key_store());
    auto started = qm::commands::start_core(std::move(options));
    if (!started) {
        std::fprintf(stderr, "qm-invoke: %s\n", started.error().c_str());
        return 1;
    }
    std::unique_ptr<qm::commands::Core> core = std::move(started).value();
    if (auto set_up = core->setup([] { return qm::Status{}; }); !set_up) {
        std::fprintf(stderr, "qm-invoke: %s\n", set_up.error().c_str());
        return 1;
    }

#ifdef QM_INVOKE_HOTKEY
    // As the desktop program, whenever there is a display to grab the key on.
    if (const char* display = std::getenv("DISPLAY"); display && *display)
        qm::shell::start_panic_hotkey_thread(std::string(qm::panic::kDefaultPanicHotkey));
#endif

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
            !request["cmd"].is_string()) {
            qm::wipe_string(line);
            write_line(answer_line(qm::Err<std::string>{"requête invalide : {\"cmd\":\"nom\",\"args\":{...}} attendu"}));
            continue;
        }
        const std::string cmd = request["cmd"].get<std::string>();
        nlohmann::json args = request.contains("args") ? request["args"] : nlohmann::json::object();
        auto promise = std::make_shared<std::promise<qm::app::CommandResult>>();
        auto answered = promise->get_future();
        core->invoke(cmd, args, [promise](qm::app::CommandResult r) { promise->set_value(std::move(r)); });
        wipe_json(args);
        wipe_json(request);
        qm::wipe_string(line);
        write_line(answer_line(answered.get()));
    }
    core->shutdown();
    return 0;
}
