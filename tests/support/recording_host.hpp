/*
 * Test doubles that record what the core asks of the desktop. The window double keeps the last
 * value given to each setter, and the notification double keeps every notification in order. Two
 * helpers make and read in-memory file-manager entries. Each double guards its state with its own
 * mutex, so the core may call from any thread while a test reads copies through the getters.
 */
#pragma once
// Recording doubles of the window, tray and notification seams (what the core
// asked the desktop to show, in order), and the file-manager entries in memory.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/host_seams.hpp"
#include "platform/file_manager_entry.hpp"

namespace qm::test {

class RecordingWindow final : public app::WindowSeam {
public:
    // Showing the window records nothing.
    void show_main_window() override {}
    void set_title(const std::string& title) override {
        std::lock_guard lk(m_);
        title_ = title;
    }
    void set_tray_tooltip(const std::string& tooltip) override {
        std::lock_guard lk(m_);
        tooltip_ = tooltip;
    }
    void set_skip_taskbar(bool hidden) override {
        std::lock_guard lk(m_);
        skip_taskbar_ = hidden;
    }
    void set_identity(const std::string& icon_name, const std::string& window_class) override {
        std::lock_guard lk(m_);
        identity_ = {icon_name, window_class};
    }

    // Each getter returns a copy, which stays empty until the matching setter has run once.
    std::optional<std::string> title() const {
        std::lock_guard lk(m_);
        return title_;
    }
    std::optional<std::string> tooltip() const {
        std::lock_guard lk(m_);
        return tooltip_;
    }
    std::optional<bool> skip_taskbar() const {
        std::lock_guard lk(m_);
        return skip_taskbar_;
    }
    // Icon name and window class, as last set.
    std::optional<std::pair<std::string, std::string>> identity() const {
        std::lock_guard lk(m_);
        return identity_;
    }

private:
    mutable std::mutex m_;
    std::optional<std::string> title_, tooltip_;
    std::optional<bool> skip_taskbar_;
    std::optional<std::pair<std::string, std::string>> identity_;
};

class RecordingNotifications final : public app::NotificationSeam {
public:
    // Every notification succeeds and is kept in call order, duplicates included.
    Status notify(const std::string& title, const std::string& body) override {
        std::lock_guard lk(m_);
        shown_.emplace_back(title, body);
        return {};
    }
    void set_app_name(const std::string& name) override {
        std::lock_guard lk(m_);
        app_name_ = name;
    }
    std::vector<std::pair<std::string, std::string>> shown() const {
        std::lock_guard lk(m_);
        return shown_;
    }
    std::optional<std::string> app_name() const {
        std::lock_guard lk(m_);
        return app_name_;
    }

private:
    mutable std::mutex m_;
    std::vector<std::pair<std::string, std::string>> shown_;
    std::optional<std::string> app_name_;
};

// In-memory file-manager entries for `kinds` ("files", "folders"), each
// with an empty label.
inline std::shared_ptr<platform::MemoryFileManagerEntries> menu_entries(const std::vector<std::string>& kinds) {
    platform::MenuEntries entries;
    for (const auto& kind : kinds)
        (kind == "files" ? entries.files : entries.folders) = platform::MenuEntry{"", "/opt/Quillmere/quillmere"};
    return std::make_shared<platform::MemoryFileManagerEntries>(std::move(entries));
}

// The label of each entry in place, by kind ("files", "folders").
inline std::map<std::string, std::string> menu_labels(platform::FileManagerEntries& entries) {
    std::map<std::string, std::string> labels;
    auto in_place = entries.read();
    // A failed read gives an empty map, the same as when no entries are in place.
    if (!in_place) return labels;
    if (in_place->files) labels["files"] = in_place->files->label;
    if (in_place->folders) labels["folders"] = in_place->folders->label;
    return labels;
}

}  // namespace qm::test
