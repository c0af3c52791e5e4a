/*
 * Emits "qm-progress" events as JSON with keys in a fixed order. It also counts the bytes read
 * through a source, reporting every kProgressStep bytes and once at the end.
 */
#include "ops/progress.hpp"

#include <algorithm>

#include "app/app.hpp"

namespace qm::ops {

void emit_progress(const app::App& app, const ProgressPayload& p) {
    nlohmann::ordered_json j;
    j["path"] = p.path;
    j["phase"] = p.phase;
    j["done"] = p.done;
    j["total"] = p.total;
    app.emit("qm-progress", j);
}

ProgressFn progress_reporter(const app::App& app, std::string path, std::string phase) {
    // The app is captured by reference, so it must outlive the returned callback.
    return [&app, path = std::move(path), phase = std::move(phase)](std::uint64_t done, std::uint64_t total) {
        emit_progress(app, ProgressPayload{path, phase, done, total});
    };
}

IoResult<std::size_t> ProgressReader::read(std::span<std::uint8_t> out) {
    auto n = source_.read(out);
    if (!n) return n;
    done_ += n.value();
    // A zero-byte read into a non-empty buffer marks the end and is reported once; a failed read
    // returns before anything is counted. Example: with 1 MiB reads, reports come at 4 MiB, at 8
    // MiB and at the end.
    bool at_end = n.value() == 0 && !out.empty() && !ended_;
    if (at_end) ended_ = true;
    if (at_end || done_ - last_ >= kProgressStep) {
        last_ = done_;
        if (callback_) callback_(std::min(done_, total_), total_);
    }
    return n;
}

}  // namespace qm::ops
