#pragma once
// One still picture from the webcam. Linux has no system camera service to
// ask, so an external capture command writes the picture to a file of ours.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

inline constexpr const char* kMockCameraVariable = "QM_MOCK_CAMERA";
inline constexpr const char* kCameraCommandVariable = "QM_CAMERA_COMMAND";
inline constexpr const char* kCameraFilePlaceholder = "{file}";
// A camera that hangs must not keep the process around for ever.
inline constexpr std::chrono::milliseconds kCaptureLimit{40'000};
// Anything shorter is no picture (an error page, a truncated frame).
inline constexpr std::size_t kMinPictureBytes = 100;
// Well above a webcam still (one at 1920 x 1080 is a few hundred KiB);
// anything larger is not the picture we asked for. The photo queue is
// bounded by 40 of these, so it stays small enough to import at an unlock.
inline constexpr std::size_t kMaxPictureBytes = 2u << 20;

using Picture = std::vector<std::uint8_t>;

class Camera {
public:
    virtual ~Camera() = default;
    // The picture, or nothing. `work_dir` (private to the user) receives the
    // camera's file, which is deleted once read.
    virtual std::optional<Picture> take_picture(const std::filesystem::path& work_dir) = 0;
};

// Runs `argv` with "{file}" replaced by the picture's path (appended when no
// argument holds it) and keeps the file's bytes when it exits with 0. The
// limit covers the command and the reading of its picture.
class CommandCamera final : public Camera {
public:
    explicit CommandCamera(std::vector<std::string> argv, std::chrono::milliseconds limit = kCaptureLimit);
    std::optional<Picture> take_picture(const std::filesystem::path& work_dir) override;

private:
    std::vector<std::string> argv_;
    std::chrono::milliseconds limit_;
};

// The same bytes every time: FF D8 FF D9 stands in for the camera in tests.
class FixedCamera final : public Camera {
public:
    explicit FixedCamera(Picture bytes = {0xFF, 0xD8, 0xFF, 0xD9}) : bytes_(std::move(bytes)) {}
    std::optional<Picture> take_picture(const std::filesystem::path&) override { return bytes_; }

private:
    Picture bytes_;
};

// The capture command named in the environment, split at white space (set
// but empty: none); else
// ffmpeg on the first video device when both exist; else none.
std::vector<std::string> capture_command();

// Chosen at each picture: QM_MOCK_CAMERA (any value, empty included) gives
// the fixed bytes, else capture_command(), else no picture.
std::shared_ptr<Camera> environment_camera();

}  // namespace qm::platform
