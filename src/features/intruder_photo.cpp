/*
 * Captures intruder photos away from the attempt's thread and queues them sealed in the pending
 * file. start_intruder_photo marks a capture running in a shared flag and hands copies of the
 * camera, folders and time to the blocking pool; the job clears the flag and wakes waiters when it
 * finishes, and wait_for_intruder_photos blocks on that flag. queue_intruder_photo seals the
 * picture once per journal recipient and rewrites the file under photo_queue_lock, using the line
 * helpers shared with the import.
 */
#include "features/intruder_photo.hpp"

#include <fmt/format.h>

#include <sodium.h>

#include <condition_variable>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "common/file.hpp"
#include "common/text.hpp"
#include "crypto/encoding.hpp"
#include "crypto/journal_box.hpp"
#include "features/journal_key.hpp"
#include "features/photo_queue.hpp"
#include "store/atomic.hpp"
#include "store/paths.hpp"

namespace qm::features {

namespace {

// State shared by every capture: `running` is read and written only under `m`, and `idle` is
// signalled whenever it goes false.
struct Captures {
    std::mutex m;
    std::condition_variable idle;
    bool running = false;
};

Captures& captures() {
    static Captures c;
    return c;
}

}  // namespace

std::mutex& photo_queue_lock() {
    static std::mutex m;
    return m;
}

std::optional<std::string> read_queue(const std::filesystem::path& data_dir) {
    auto text = read_whole_file(data_dir / kPendingPhotosFile, kMaxPendingPhotosFileBytes);
    if (!text || !is_utf8(*text)) return std::nullopt;
    return text;
}

std::vector<std::string> queue_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string queue_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

void queue_intruder_photo(const std::filesystem::path& data_dir, std::span<const std::uint8_t> jpeg,
                          std::int64_t ts) {
    // Checked before sealing, so an oversize picture costs no encryption.
    if (jpeg.size() > platform::kMaxPictureBytes) return;
    const auto recipients = journal_recipients(load_journal_pubs(data_dir));
    if (recipients.empty()) return;
    std::vector<std::string> added;
    for (const auto& r : recipients) {
        auto box = crypto::seal_journal_box(r, jpeg, kLabelIntruderPhoto);
        // A recipient whose sealing fails is skipped; the others still get their line.
        if (!box) continue;
        added.push_back(fmt::format(R"({{"blob":"{}","ts":{}}})", crypto::base64_encode(*box),
                                    std::max<std::int64_t>(0, ts)));
    }
    // Sealing is done before the lock is taken, so the lock covers only the read and the rewrite.
    std::lock_guard lk(photo_queue_lock());
    std::vector<std::string> lines = queue_lines(read_queue(data_dir).value_or(""));
    lines.insert(lines.end(), added.begin(), added.end());
    // The oldest lines go first: with 38 lines on file and 3 added, 41 exceed 40 and the first
    // line is erased.
    if (lines.size() > kMaxPendingPhotos)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kMaxPendingPhotos));
    (void)store::write_atomic(data_dir / kPendingPhotosFile, queue_text(lines));
}

void start_intruder_photo(lib::App& app) {
    Captures& c = captures();
    {
        std::lock_guard lk(c.m);
        // One camera: a second command would only find the device busy.
        if (c.running) return;
        c.running = true;
    }
    // The job outlives the attempt: it holds copies, never the handle.
    auto camera = app.seams().camera;
    const std::filesystem::path work_dir = app.paths().temp_work;
    const std::filesystem::path data_dir = app.state().data_dir;
    const std::int64_t ts = app.clock().now_unix();
    // Holds `c` by reference, which stays valid because captures() returns a static.
    auto done = [&c] {
        std::lock_guard lk(c.m);
        c.running = false;
        c.idle.notify_all();
    };
    try {
        (void)app.runtime().spawn_blocking([camera, work_dir, data_dir, ts, done] {
            // Its destructor clears the flag on every return path of the job, early returns
            // included.
            struct Finish {
                decltype(done) f;
                ~Finish() { f(); }
            } finish{done};
            if (!camera || work_dir.empty() || !store::ensure_private_dir(work_dir)) return;
            auto picture = camera->take_picture(work_dir);
            if (!picture) return;
            queue_intruder_photo(data_dir, *picture, ts);
            sodium_memzero(picture->data(), picture->size());
        });
    } catch (...) {
        done();
    }
}

void wait_for_intruder_photos() {
    Captures& c = captures();
    std::unique_lock lk(c.m);
    c.idle.wait(lk, [&c] { return !c.running; });
}

}  // namespace qm::features
