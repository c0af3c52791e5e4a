/*
 * Stands in for the desktop's dialogs and opener in tests. ScriptedDialogs keeps one queue of
 * answers per dialog kind. It records each request as a Call, then answers from the matching
 * queue, or cancels when that queue is empty. RecordingOpener records the paths it opens or
 * reveals, unless a failure text is set. Each object locks its own mutex, so a test may script or
 * read from a thread other than the one asking.
 */
#pragma once
// Host seams for tests: dialogs that answer from a script and record what
// they were asked, and an opener that records the paths it was handed.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/host_seams.hpp"

namespace qm::test {

class ScriptedDialogs final : public app::DialogSeam {
public:
    // One request as the core made it; filters stay empty for folder picks, and default_name is
    // set only for saves.
    struct Call {
        std::string kind;  // "folder", "files" or "save"
        std::string title;
        std::vector<app::FileFilter> filters;
        bool multiple = false;
        std::string default_name;  // save dialogs
    };

    // Answers of the next dialogs, in order; an empty script cancels.
    void answer_files(std::vector<std::string> paths) {
        std::lock_guard lk(m_);
        files_.push_back(std::move(paths));
    }
    void answer_folder(std::optional<std::string> path) {
        std::lock_guard lk(m_);
        folders_.push_back(std::move(path));
    }
    void answer_save(std::optional<std::string> path) {
        std::lock_guard lk(m_);
        saves_.push_back(std::move(path));
    }

    std::vector<Call> calls() const {
        std::lock_guard lk(m_);
        return calls_;
    }

    std::optional<std::string> pick_folder(const std::string& title) override {
        std::lock_guard lk(m_);
        // The call is recorded before the answer is taken, so it shows in calls() even when
        // cancelled.
        calls_.push_back({"folder", title, {}, false});
        return take(folders_, std::optional<std::string>{});
    }
    std::vector<std::string> pick_files(const std::string& title, const std::vector<app::FileFilter>& filters,
                                        bool multiple) override {
        std::lock_guard lk(m_);
        calls_.push_back({"files", title, filters, multiple});
        // Answers of one kind never serve another: a folder answer queued first does not answer a
        // files request.
        return take(files_, std::vector<std::string>{});
    }
    std::optional<std::string> save_file(const std::string& title, const std::string& default_name,
                                         const std::vector<app::FileFilter>& filters) override {
        std::lock_guard lk(m_);
        calls_.push_back({"save", title, filters, false, default_name});
        return take(saves_, std::optional<std::string>{});
    }

private:
    template <class T>
    static T take(std::deque<T>& q, T cancelled) {
        if (q.empty()) return cancelled;
        T v = std::move(q.front());
        q.pop_front();
        return v;
    }

    mutable std::mutex m_;
    std::deque<std::vector<std::string>> files_;
    std::deque<std::optional<std::string>> folders_;
    std::deque<std::optional<std::string>> saves_;
    std::vector<Call> calls_;
};

class RecordingOpener final : public app::OpenerSeam {
public:
    // When set, every open fails with this text.
    void fail_with(std::string text) {
        std::lock_guard lk(m_);
        failure_ = std::move(text);
    }
    std::vector<std::string> opened() const {
        std::lock_guard lk(m_);
        return opened_;
    }

    Status open_path(const std::string& path) override {
        std::lock_guard lk(m_);
        // While a failure is set, nothing is recorded in either opened() or revealed().
        if (failure_) return Err{*failure_};
        opened_.push_back(path);
        return {};
    }
    // URLs go through open_path, which takes the lock itself, so they land in opened() and share
    // its failure.
    Status open_url(const std::string& url) override { return open_path(url); }
    Status reveal(const std::string& path) override {
        std::lock_guard lk(m_);
        if (failure_) return Err{*failure_};
        revealed_.push_back(path);
        return {};
    }
    std::vector<std::string> revealed() const {
        std::lock_guard lk(m_);
        return revealed_;
    }

private:
    mutable std::mutex m_;
    std::optional<std::string> failure_;
    std::vector<std::string> opened_;
    std::vector<std::string> revealed_;
};

}  // namespace qm::test
