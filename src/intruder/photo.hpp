#pragma once
// Intruder photos: taken after failed attempts while every vault may be
// locked, sealed at once to each published journal key and queued in
// "pending_photos.bin" until the vault whose key opens them imports them.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace qm::app {
class App;
}

namespace qm::intruder {

inline constexpr std::string_view kLabelIntruderPhoto = "quillmere:intruder-photo:v1";

// Seals `jpeg` to every published journal key and appends one line per key,
// keeping the newest 40 and dropping what does not read as a photo. With no
// key published, or a picture larger than any the camera hands over, the
// picture is dropped.
void queue_intruder_photo(const std::filesystem::path& data_dir, std::span<const std::uint8_t> jpeg,
                          std::int64_t ts);

// Takes and queues one picture on the blocking pool, so the failed attempt's
// answer never waits for the camera. Skipped while another capture runs.
void start_intruder_photo(app::App& app);

// Returns once no capture started here is still running.
void wait_for_intruder_photos();

}  // namespace qm::intruder
