#pragma once
// Runs a table of reader cases: each text either reads as the expected
// record or is refused with an error containing `error_part`.
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm::test {

template <class T>
struct ReadCase {
    const char* name;
    std::string text;
    std::optional<T> expected;  // nullopt: refused
    const char* error_part = "";
};

template <class T, class Reader>
void check_read_cases(std::initializer_list<ReadCase<T>> cases, Reader read) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read(c.text);
        if (c.expected) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(*r, *c.expected);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
        }
    }
}

}  // namespace qm::test
