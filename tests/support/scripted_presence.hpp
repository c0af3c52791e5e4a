#pragma once
// Doubles of the presence prompt and of the main window: scripted outcomes,
// a gate that keeps a prompt open until the test lets it end, and a record
// of what was asked.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/host_seams.hpp"
#include "platform/presence.hpp"

namespace qm::test {

class ScriptedPresence final : public platform::PresencePrompt {
public:
    Result<int, std::string> check_availability() override;
    Result<int, std::string> request_verification(std::optional<platform::WindowHandle> parent,
                                                  const std::string& caption) override;

    // Answer of the availability check (raw value or failure text).
    void set_availability(Result<int, std::string> raw);
    // Outcomes of the next prompts, in order; Verified once the list is empty.
    void push(Result<int, std::string> outcome);
    // While held, a prompt stays open after it was shown.
    void hold();
    void release();
    // Blocks until `n` prompts in all have been shown.
    void wait_shown(std::size_t n);

    std::size_t shown() const;
    std::vector<std::string> captions() const;
    std::vector<std::optional<platform::WindowHandle>> parents() const;

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    Result<int, std::string> availability_ = 0;
    std::deque<Result<int, std::string>> outcomes_;
    bool held_ = false;
    std::vector<std::string> captions_;
    std::vector<std::optional<platform::WindowHandle>> parents_;
};

// A main window whose state the test sets.
class FakeWindow final : public app::WindowSeam {
public:
    void show_main_window() override {}
    void set_title(const std::string&) override {}
    void set_tray_tooltip(const std::string&) override {}
    void set_skip_taskbar(bool) override {}
    std::optional<MainWindowState> main_window_state() override;
    std::optional<platform::WindowHandle> present_main_window() override;
    bool main_window_has_focus() override { return true; }

    std::mutex m;
    bool exists = true;
    MainWindowState state;
    std::optional<platform::WindowHandle> handle;
    int presented = 0;
};

}  // namespace qm::test
