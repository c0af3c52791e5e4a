#pragma once
// Recording doubles of the window, tray, notification and registry seams: what the core
// asked the desktop to show, in order.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/host_seams.hpp"
#include "platform/registry.hpp"

namespace qm::test {

class RecordingWindow final : public app::WindowSeam {
public:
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

// Keys compared as written (the callers spell them one way); each key holds
// its default value only.
class RecordingRegistry final : public platform::UserRegistry {
public:
    explicit RecordingRegistry(std::vector<std::string> keys = {}) {
        for (auto& k : keys) values_.emplace(std::move(k), std::string());
    }

    bool key_exists(std::string_view key) override {
        std::lock_guard lk(m_);
        return values_.contains(std::string(key));
    }
    Status create_key(std::string_view key) override {
        std::lock_guard lk(m_);
        values_.emplace(std::string(key), std::string());
        return {};
    }
    Result<std::optional<std::string>, std::string> read_value(std::string_view key, std::string_view) override {
        std::lock_guard lk(m_);
        auto it = values_.find(std::string(key));
        if (it == values_.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }
    Status set_value(std::string_view key, std::string_view, std::string_view data) override {
        std::lock_guard lk(m_);
        writes_.emplace_back(key);
        if (fail_) return Err<std::string>{"accès refusé"};
        auto it = values_.find(std::string(key));
        if (it == values_.end()) return Err<std::string>{"clé absente"};
        it->second = std::string(data);
        return {};
    }
    Result<bool, std::string> delete_value(std::string_view, std::string_view) override { return false; }
    Result<bool, std::string> delete_tree(std::string_view key) override {
        std::lock_guard lk(m_);
        return values_.erase(std::string(key)) > 0;
    }
    void notify_associations_changed() override {
        std::lock_guard lk(m_);
        ++notifications_;
    }

    // Every following write fails.
    void fail_writes() {
        std::lock_guard lk(m_);
        fail_ = true;
    }
    std::map<std::string, std::string> values() const {
        std::lock_guard lk(m_);
        return values_;
    }
    std::vector<std::string> writes() const {
        std::lock_guard lk(m_);
        return writes_;
    }
    int notifications() const {
        std::lock_guard lk(m_);
        return notifications_;
    }

private:
    mutable std::mutex m_;
    std::map<std::string, std::string> values_;
    std::vector<std::string> writes_;  // keys written, failed writes too
    int notifications_ = 0;
    bool fail_ = false;
};

}  // namespace qm::test
