/*
 * Seals one captured picture to each published journal key and appends the sealed lines to the
 * pending queue, running at most one capture at a time on the blocking pool. A shared record
 * guarded by its own mutex says whether a capture runs. start_intruder_photo sets it before
 * spawning; a guard inside the job clears it and wakes any waiter however the job returns.
 * wait_for_intruder_photos blocks until it is clear. Sealing is done before photo_queue_lock is
 * taken, so that lock covers only the read, merge and rewrite of the queue.
 */
#include "intruder/photo.hpp"

#include <fmt/format.h>

#include <sodium.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "crypto/encoding.hpp"
#include "crypto/journal_box.hpp"
#include "intruder/queue.hpp"
#include "store/atomic.hpp"
#include "store/paths.hpp"
#include "vault/journal_key.hpp"

namespace qm::intruder {

namespace {

// `running` is read and written only under `m`, and `idle` is notified each time it goes back to
// false.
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

void queue_intruder_photo(const std::filesystem::path& data_dir, std::span<const std::uint8_t> jpeg,
                          std::int64_t ts) {
    // Checked before any key is loaded or any sealing is done.
    if (jpeg.size() > platform::kMaxPictureBytes) return;
    const auto recipients = vault::journal_recipients(vault::load_journal_pubs(data_dir));
    if (recipients.empty()) return;
    std::vector<std::string> added;
    for (const auto& r : recipients) {
        auto box = crypto::seal_journal_box(r, jpeg, kLabelIntruderPhoto);
        // A key that fails to seal gets no line; the other keys still get theirs.
        if (!box) continue;
        // A negative timestamp is written as 0, e.g. ts = -5 gives "ts":0.
        added.push_back(fmt::format(R"({{"blob":"{}","ts":{}}})", crypto::base64_encode(*box),
                                    std::max<std::int64_t>(0, ts)));
    }
    std::lock_guard lk(photo_queue_lock());
    std::vector<std::string> lines = read_photo_queue(data_dir).lines;
    lines.insert(lines.end(), added.begin(), added.end());
    // Trims from the front so the newest 40 stay: 38 queued plus 3 added makes 41, and the oldest
    // line goes.
    if (lines.size() > kMaxPendingPhotos)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kMaxPendingPhotos));
    (void)store::write_atomic(data_dir / kPendingPhotosFile, queue_text(lines));
}

void start_intruder_photo(app::App& app) {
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
    // Captures `c` by reference, which holds because it is a function-local static that outlives
    // the job.
    auto done = [&c] {
        std::lock_guard lk(c.m);
        c.running = false;
        c.idle.notify_all();
    };
    try {
        (void)app.runtime().spawn_blocking([camera, work_dir, data_dir, ts, done] {
            // Its destructor runs `done` on every return and on an exception, so `running` cannot
            // stay true.
            struct Finish {
                decltype(done) f;
                ~Finish() { f(); }
            } finish{done};
            if (!camera || work_dir.empty() || !store::ensure_private_dir(work_dir)) return;
            auto picture = camera->take_picture(work_dir);
            if (!picture) return;
            queue_intruder_photo(data_dir, *picture, ts);
            // The plain picture is zeroed once its sealed copies are queued.
            sodium_memzero(picture->data(), picture->size());
        });
    } catch (...) {
        // No job runs to clear the flag when spawning throws, so it is cleared here and the
        // exception goes no further.
        done();
    }
}

void wait_for_intruder_photos() {
    Captures& c = captures();
    std::unique_lock lk(c.m);
    c.idle.wait(lk, [&c] { return !c.running; });
}

}  // namespace qm::intruder
