// The capture command: which outcomes give a picture, that the picture file
// is private while the command writes it and never left behind, and how the
// environment picks the camera.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/camera.hpp"
#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/watchdog.hpp"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes the body as a /bin/sh script named camera.sh in the given folder and makes it executable
// by its owner only, so it can be passed as the camera command; each case uses its own TempDir, so
// the fixed name never clashes.
fs::path script(const test::TempDir& dir, const std::string& body) {
    const fs::path p = dir / "camera.sh";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0700);
    return p;
}

// Checked after every capture: whether the command succeeded or not, nothing may stay in the work
// folder, so the picture comes back only in memory.
bool empty_dir(const fs::path& p) { return fs::is_empty(p); }

// The private folder that receives the camera's file.
fs::path work_dir(const test::TempDir& dir) {
    const fs::path work = dir / "work";
    fs::create_directory(work);
    return work;
}

// The cases bound what take_picture accepts: 100 bytes passes and 99 fails, a non-zero exit or a
// kill voids a file that was fully written, and exactly kMaxPictureBytes still passes. The last
// script writes only if the file already exists with mode 600, so getting 120 bytes back proves
// the file was created private before the command ran.
TEST(CaptureCommand, OnlyAWholePictureCounts) {
    struct Case {
        const char* name;
        std::string body;  // $1 is the picture file
        std::optional<std::size_t> picture;
    };
    const Case cases[] = {
        {"100 bytes", "head -c 100 /dev/zero > \"$1\"", 100},
        {"99 bytes", "head -c 99 /dev/zero > \"$1\"", std::nullopt},
        {"written but failed", "head -c 500 /dev/zero > \"$1\"; exit 1", std::nullopt},
        {"written then killed by a signal", "head -c 500 /dev/zero > \"$1\"; kill -9 $$", std::nullopt},
        {"as large as a picture may be", "truncate -s " + std::to_string(kMaxPictureBytes) + " \"$1\"", kMaxPictureBytes},
        {"the file is ours alone while it is written",
         "[ \"$(stat -c %a \"$1\")\" = 600 ] && head -c 120 /dev/zero > \"$1\"", 120},
    };
    // A fresh folder per case keeps one case's leftovers from hiding or causing another's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path work = work_dir(dir);
        CommandCamera camera({script(dir, c.body).string()});
        const auto picture = camera.take_picture(work);
        ASSERT_EQ(picture.has_value(), c.picture.has_value());
        if (picture) {
            EXPECT_EQ(picture->size(), *c.picture);
        }
        EXPECT_TRUE(empty_dir(work));
    }
}

TEST(CaptureCommand, HungCameraIsKilledAndItsFileRemoved) {
    test::TempDir dir;
    const fs::path work = work_dir(dir);
    // The child it starts must go too, or it would write on after the limit.
    CommandCamera camera({script(dir, "head -c 500 /dev/zero > \"$1\"; sleep 60; true").string()}, 300ms);
    EXPECT_FALSE(camera.take_picture(work));
    EXPECT_TRUE(empty_dir(work));
}

// True once the process is gone or only waits to be reaped.
bool ended(pid_t pid) {
    // A missing stat file means the process is gone. The state letter sits two characters after
    // the last ')', because the command name in parentheses may itself contain spaces or ')'. Z is
    // a zombie and X is dead.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

// Each sleeper appends its pid to $0, which is the pids path passed after the -c script. The loop
// waits for two lines, so both pids are recorded before the tail runs. setsid moves each sleeper
// out of the command's session, yet run_child must still end both, whether the command exits or is
// killed.
TEST(CaptureCommand, EverythingTheCommandStartedEndsWithIt) {
    // Two sleepers in sessions of their own: one orphaned at once, one
    // whose parent (itself in a new session) waits for it.
    const std::string sleepers =
        "setsid sleep 1000 & echo $! >> \"$0\"\n"
        "setsid sh -c 'sleep 1000 & echo $! >> \"$0\"; wait' \"$0\" &\n"
        "while [ \"$(wc -l < \"$0\")\" -lt 2 ]; do sleep 0.05; done\n";
    struct Case {
        const char* name;
        std::string tail;
        std::chrono::milliseconds limit;
        ChildOutcome::End end;
    };
    const Case cases[] = {
        {"the command exits at once", "exit 0", 40s, ChildOutcome::End::exited},
        {"the command hangs past its limit", "sleep 60", 3s, ChildOutcome::End::killed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path pids = dir / "pids";
        // With 40 s the command ends on its own and reports exited while its sleepers still run;
        // with 3 s the sleep 60 tail is cut off and reported as killed.
        const ChildOutcome outcome = run_child({"/bin/sh", "-c", sleepers + c.tail, pids.string()}, c.limit);
        EXPECT_EQ(outcome.end, c.end);
        std::ifstream in(pids);
        std::vector<pid_t> started;
        for (pid_t pid; in >> pid;) started.push_back(pid);
        ASSERT_EQ(started.size(), 2u);
        for (pid_t pid : started) {
            EXPECT_TRUE(ended(pid)) << pid;
            // Removes any survivor, so a failure does not leave a 1000-second sleeper behind.
            if (!ended(pid)) ::kill(pid, SIGKILL);
        }
    }
}

// A pipe, a link to /dev/zero and an oversized sparse file would each block or never end if read
// naively. The second callback opens each entry of the folder for writing without blocking, which
// releases an open for reading that is stuck on the pipe, so the test can still end and report the
// overrun.
TEST(CaptureCommand, WhateverIsLeftInThePicturesPlaceIsNeverWaitedOn) {
    struct Case {
        const char* name;
        std::string body;  // $1 is the picture file
    };
    const Case cases[] = {
        {"a pipe", "rm -f \"$1\" && mkfifo \"$1\""},
        {"a link to an endless device", "ln -sf /dev/zero \"$1\""},
        {"a file larger than any picture", "truncate -s " + std::to_string(kMaxPictureBytes + 1) + " \"$1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path work = work_dir(dir);
        CommandCamera camera({script(dir, c.body).string()});
        std::optional<Picture> picture;
        const bool in_time = test::finishes_within(
            std::chrono::seconds(20), [&] { picture = camera.take_picture(work); },
            [&] {
                // Stands in for the writer a reader of the pipe would wait for.
                for (const auto& e : fs::directory_iterator(work)) {
                    const int fd = ::open(e.path().c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) ::close(fd);
                }
            });
        EXPECT_TRUE(in_time);
        EXPECT_FALSE(picture);
        EXPECT_TRUE(empty_dir(work));
    }
}

// The argument list is run as given. {file} becomes $0 of sh -c and is replaced by the picture
// path even inside a folder name with an apostrophe, while "a b;$x" arrives unchanged as $1. A
// command that does not exist yields no picture.
TEST(CaptureCommand, ArgumentsReachTheCommandAsGiven) {
    test::TempDir dir;
    const fs::path work = dir / "it's here";
    fs::create_directory(work);
    // No shell between us and the command: quotes and $ stay plain characters.
    CommandCamera camera({"/bin/sh", "-c", "[ \"$1\" = 'a b;$x' ] && head -c 128 /dev/zero > \"$0\"", "{file}",
                          "a b;$x"});
    const auto picture = camera.take_picture(work);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), 128u);
    EXPECT_FALSE(CommandCamera({(dir / "no-such-camera").string()}).take_picture(work));
    EXPECT_TRUE(empty_dir(work));
}

TEST(EnvironmentCamera, MockThenCommandThenNone) {
    test::TempDir dir;
    const fs::path work = work_dir(dir);
    const std::string cmd = script(dir, "head -c 200 /dev/zero > \"$1\"").string();
    // The camera is created before any variable is set. It follows each change below, so it reads
    // the environment at every capture.
    auto camera = environment_camera();

    ::setenv(kMockCameraVariable, "", 1);
    ::setenv(kCameraCommandVariable, cmd.c_str(), 1);
    // A mock variable that is set, even to an empty value, takes priority over the command and
    // returns fixed bytes without touching the folder.
    EXPECT_EQ(camera->take_picture(work), (Picture{0xFF, 0xD8, 0xFF, 0xD9}));
    EXPECT_TRUE(empty_dir(work));

    ::unsetenv(kMockCameraVariable);
    const auto picture = camera->take_picture(work);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), 200u);

    ::setenv(kCameraCommandVariable, "", 1);
    // An empty command counts as no command, so there is no picture.
    EXPECT_TRUE(capture_command().empty());
    EXPECT_FALSE(camera->take_picture(work));
    ::unsetenv(kCameraCommandVariable);
}

}  // namespace
}  // namespace qm::platform
