#include <gtest/gtest.h>

#include "common/result.hpp"
#include "common/secret.hpp"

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

}  // namespace
}  // namespace qm
