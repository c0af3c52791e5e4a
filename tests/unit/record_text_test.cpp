// What the record layer takes for one JSON text: the value, JSON white space
// around it, and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "common/record.hpp"

namespace qm::record {
namespace {

using namespace std::string_literals;

TEST(RecordText, OnlyJsonWhiteSpaceMaySurroundTheValue) {
    // Each case pairs a text with the part its error must contain. The texts holding a NUL use the
    // s suffix, because a plain string literal would end at its first NUL and the rejected bytes
    // would never reach parse.
    const struct {
        const char* name;
        std::string text;
        const char* error_part;  // nullptr: read as {"a":"b"}
    } cases[] = {
        {"value alone", R"({"a":"b"})", nullptr},
        {"the four white-space characters around it", " \t\r\n{\"a\":\"b\"} \t\r\n", nullptr},
        {"NUL after the value", "{\"a\":\"b\"}\0"s, "NUL byte"},
        {"NUL and text after the value", "{\"a\":\"b\"}\0junk"s, "NUL byte"},
        {"white space then NUL", "{\"a\":\"b\"} \n\0"s, "NUL byte"},
        {"raw NUL inside a string", "{\"a\":\"b\0\"}"s, "NUL byte"},
        {"byte-order mark before the value", "\xEF\xBB\xBF{\"a\":\"b\"}", "byte-order mark"},
        {"text after the value", R"({"a":"b"} x)", "parse error"},
        {"second value after the first", R"({"a":"b"}{})", "parse error"},
        {"form feed after the value", "{\"a\":\"b\"}\f", "parse error"},
        {"no-break space after the value", "{\"a\":\"b\"}\xC2\xA0", "parse error"},
        {"empty text", "", "parse error"},
    };
    for (const auto& c : cases) {
        // Names the failing case in the message, since one loop runs every case.
        SCOPED_TRACE(c.name);
        auto r = parse(c.text);
        if (!c.error_part) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(*r, Json({{"a", "b"}}));
        } else {
            ASSERT_FALSE(r.ok());
            // Only part of the message is matched, so the wording around it may change.
            EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
        }
    }
    auto escaped = parse(R"({"a":"b\u0000c"})");
    ASSERT_TRUE(escaped.ok()) << escaped.error();
    EXPECT_EQ((*escaped)["a"].get<std::string>(), "b\0c"s);
}

}  // namespace
}  // namespace qm::record
