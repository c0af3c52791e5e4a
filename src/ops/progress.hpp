#pragma once
// Progress of long operations: a counting reader and the "qm-progress" event.
#include <cstdint>
#include <string>

#include "ops/streams.hpp"

namespace qm::app {
class App;
}

namespace qm::ops {

inline constexpr std::uint64_t kProgressStep = 4 * 1024 * 1024;

// Payload of "qm-progress"; phase is "protect", "import", "unlock" (restore) or "open".
struct ProgressPayload {
    std::string path;
    std::string phase;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// Sends "qm-progress" with {path, phase, done, total}; delivery failures are ignored.
void emit_progress(const app::App& app, const ProgressPayload& payload);

// A callback that emits "qm-progress" for `path` in `phase`.
ProgressFn progress_reporter(const app::App& app, std::string path, std::string phase);

// Counts the bytes read from `source` and reports (min(done, total), total)
// after every 4 MiB and at the end of the input.
class ProgressReader final : public ByteSource {
public:
    ProgressReader(ByteSource& source, std::uint64_t total, ProgressFn callback)
        : source_(source), total_(total), callback_(std::move(callback)) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override;
    std::uint64_t done() const { return done_; }

private:
    ByteSource& source_;
    std::uint64_t total_;
    ProgressFn callback_;
    std::uint64_t done_ = 0;
    std::uint64_t last_ = 0;
    bool ended_ = false;
};

}  // namespace qm::ops
