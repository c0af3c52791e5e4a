#pragma once
// Drives the headless host qm-invoke as a child process: one request line
// written, lines read until its answer; events seen on the way are kept.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm::test {

class InvokeProcess {
public:
    // `env` is added to the child's environment (APPDATA, LOCALAPPDATA, ...).
    // With a watchdog, the host is killed after that many seconds, so that a
    // host that hangs ends the test's reads instead of holding them. Its
    // error output goes to `stderr_file` when one is named.
    explicit InvokeProcess(const std::map<std::string, std::string>& env,
                           std::vector<std::string> args = {"--test-kdf"}, unsigned watchdog_seconds = 0,
                           const std::filesystem::path& stderr_file = {}) {
        int in[2], out[2];
        // Not inherited by another host started meanwhile: its copy of this
        // host's input would keep the input from ever ending.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            if (!stderr_file.empty()) {
                const int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (err < 0) _exit(126);
                dup2(err, 2);
            }
            for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            if (watchdog_seconds > 0) alarm(watchdog_seconds);  // kept across exec
            const std::string exe = std::string(QM_TOOLS_DIR) + "/qm-invoke";
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~InvokeProcess() {
        if (pid_ > 0) finish();
    }
    InvokeProcess(const InvokeProcess&) = delete;
    InvokeProcess& operator=(const InvokeProcess&) = delete;

    // The answer line of one request.
    nlohmann::json request(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
        return raw(nlohmann::json{{"cmd", cmd}, {"args", args}}.dump());
    }

    nlohmann::json raw(const std::string& line) {
        std::fputs((line + "\n").c_str(), to_);
        std::fflush(to_);
        for (;;) {
            nlohmann::json j = read_line();
            if (j.is_null()) throw std::runtime_error("qm-invoke ended before answering");
            last_line = line_;
            if (j.contains("event"))
                events.push_back(j);
            else
                return j;
        }
    }

    // Waits for the event line named `name` (events before it are kept);
    // null when the host ended first.
    nlohmann::json next_event(const std::string& name) {
        for (;;) {
            nlohmann::json j = read_line();
            if (j.is_null()) return j;
            if (!j.contains("event")) throw std::runtime_error("an answer nobody asked for: " + line_);
            events.push_back(j);
            if (j["event"] == name) return j;
        }
    }

    // Ends the input and waits for the exit; returns the exit status. Lines
    // written after the last answer are kept in `trailing`.
    int finish() {
        if (to_) {
            std::fclose(to_);
            to_ = nullptr;
        }
        for (nlohmann::json j = read_line(); !j.is_null(); j = read_line()) trailing.push_back(j);
        std::fclose(from_);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    pid_t pid() const { return pid_; }

    std::vector<nlohmann::json> events;
    std::vector<nlohmann::json> trailing;
    std::string last_line;  // the raw text of the last line read

private:
    nlohmann::json read_line() {
        line_.clear();
        int c;
        while ((c = std::fgetc(from_)) != EOF && c != '\n') line_.push_back(static_cast<char>(c));
        if (line_.empty() && c == EOF) return nullptr;
        return nlohmann::json::parse(line_);  // a line that is not JSON fails the test
    }

    std::string line_;
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

// The environment that points a host at folders inside `dir`: roaming and
// local data, and a temporary work folder under "run" (made here).
inline std::map<std::string, std::string> host_env(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "run");
    return {{"APPDATA", (dir / "roaming").string()},
            {"LOCALAPPDATA", (dir / "local").string()},
            {"XDG_RUNTIME_DIR", (dir / "run").string()}};
}

// The value of an answer that must have succeeded.
inline nlohmann::json ok(const nlohmann::json& answer) {
    EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
    return answer.value("value", nlohmann::json());
}

// The error text of an answer that must have failed.
inline std::string error(const nlohmann::json& answer) {
    EXPECT_FALSE(answer.value("ok", true)) << answer.dump();
    return answer.value("error", std::string());
}

}  // namespace qm::test
