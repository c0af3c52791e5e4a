#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "common/file.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "support/temp_dir.hpp"

namespace qm {
namespace {

TEST(SecretArray, MovedFromIsZeroed) {
    Key32 a;
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i + 1);
    Key32 b(std::move(a));
    EXPECT_EQ(b[31], 32);
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], 0) << i;  // NOLINT(bugprone-use-after-move)
}

TEST(SecretString, TakeZeroesTheSource) {
    std::string pw = "correct horse";
    const char* p = pw.data();
    auto s = SecretString::take(pw);
    EXPECT_EQ(s.view(), "correct horse");
    EXPECT_TRUE(pw.empty());
    EXPECT_EQ(p[0], '\0');
}

TEST(Result, CarriesValueOrError) {
    Result<int> good = 4;
    Result<int> bad = Err(std::string("non"));
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 4);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "non");
    Status fine;
    Status failed = Err(std::string("x"));
    EXPECT_TRUE(fine.ok());
    EXPECT_EQ(failed.error(), "x");
}

TEST(ReadWholeFile, OnlyARegularFileIsRead) {
    test::TempDir dir;
    { std::ofstream(dir / "file", std::ios::binary) << std::string("a\0b", 3); }
    { std::ofstream(dir / "empty", std::ios::binary); }
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "file", dir / "link");
    struct Row {
        const char* name;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"file", std::string("a\0b", 3)},
        {"empty", std::string()},
        {"link", std::string("a\0b", 3)},
        {"folder", std::nullopt},
        {"pipe", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(read_whole_file(dir / row.name), row.expected) << row.name;
}

}  // namespace
}  // namespace qm
