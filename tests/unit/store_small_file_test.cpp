#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "store/small_file.hpp"
#include "support/temp_dir.hpp"

namespace qm::store {
namespace {

// The state files beside the vault: missing reads as nothing, anything that is
// not a regular file is an error, and a pipe never holds the reader.
TEST(SmallFile, OnlyARegularFileIsRead) {
    test::TempDir dir;
    { std::ofstream(dir / "file", std::ios::binary) << "abc"; }
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    auto file = read_whole(dir / "file");
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->has_value());
    EXPECT_EQ(std::string((*file)->begin(), (*file)->end()), "abc");

    auto missing = read_whole(dir / "missing");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());

    for (const char* name : {"folder", "pipe"}) {
        EXPECT_FALSE(read_whole(dir / name).ok()) << name;
        EXPECT_FALSE(read_text(dir / name).has_value()) << name;
    }
    EXPECT_EQ(read_text(dir / "file"), "abc");
}

}  // namespace
}  // namespace qm::store
