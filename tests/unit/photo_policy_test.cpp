// When a failed attempt takes an intruder photo: the policy file's bytes
// after each save, how a damaged file reads, and which failure counts are due.
#include <gtest/gtest.h>

#include <fstream>

#include "intruder/policy.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace qm::intruder {
namespace {

// Sets only the three intruder-photo fields of a default FeatureSettings, so the save cases differ
// only in the switch, the failure count and the consent.
vault::FeatureSettings photo(bool enabled, std::uint32_t after, bool legal) {
    vault::FeatureSettings f;
    f.intruder_photo_enabled = enabled;
    f.intruder_photo_after = after;
    f.intruder_photo_legal_ok = legal;
    return f;
}

// The temporary stream is closed and flushed at the end of the statement, before the code under
// test opens the file. Binary mode keeps the bytes of a load case that are not valid UTF-8 as they
// are.
void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Each case seeds the file or leaves it absent, saves one half and compares the whole file text,
// so key order, compact spacing and null for an unused slot are all checked. A disabled save keeps
// the stored count (9 is dropped, 5 stays). An enabled save writes its own count (3 becomes 7). A
// stored 0 is written as 1. Half 2 writes slot 1. A lone shared object first fills both slots.
// Text that is not JSON is overwritten.
TEST(PhotoPolicy, SaveReplacesOnlyItsHalf) {
    struct Case {
        const char* name;
        const char* stored;  // nullptr: no file
        int half;
        vault::FeatureSettings saved;
        const char* expected;
    };
    const Case cases[] = {
        {"first save", nullptr, 0, photo(true, 5, true),
         R"({"halves":[{"after":5,"enabled":true,"legal":true},null]})"},
        {"the photo switched off is off, its count kept",
         R"({"halves":[{"after":5,"enabled":true,"legal":true},null]})", 0, photo(false, 9, false),
         R"({"halves":[{"after":5,"enabled":false,"legal":false},null]})"},
        {"the other half's choice stays", R"({"halves":[{"after":3,"enabled":true,"legal":true},null]})", 1,
         photo(false, 3, false),
         R"({"halves":[{"after":3,"enabled":true,"legal":true},{"after":3,"enabled":false,"legal":false}]})"},
        {"half 2 shares slot 1", nullptr, 2, photo(true, 4, true),
         R"({"halves":[null,{"after":4,"enabled":true,"legal":true}]})"},
        {"a count of 0 is written as 1", R"({"halves":[{"after":0,"enabled":true,"legal":true},null]})", 0,
         photo(false, 3, false), R"({"halves":[{"after":1,"enabled":false,"legal":false},null]})"},
        {"an enabled save sets the count", R"({"halves":[{"after":3,"enabled":false,"legal":true},null]})", 0,
         photo(true, 7, true), R"({"halves":[{"after":7,"enabled":true,"legal":true},null]})"},
        {"one shared object stands for both halves", R"({"after":7,"enabled":true,"legal":true})", 1,
         photo(false, 3, false),
         R"({"halves":[{"after":7,"enabled":true,"legal":true},{"after":7,"enabled":false,"legal":false}]})"},
        {"an unreadable file is replaced", "{not json", 0, photo(false, 3, false),
         R"({"halves":[{"after":3,"enabled":false,"legal":false},null]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        if (c.stored) write_file(dir / kPhotoPolicyFile, c.stored);
        save_photo_policy(dir.path(), c.half, c.saved);
        EXPECT_EQ(test::file_text(dir / kPhotoPolicyFile), c.expected);
    }
}

// A missing file, bad JSON, a non-object, text that is not valid UTF-8, or a halves that is not an
// array all read as empty policies. Inside the array each slot and each field falls back on its
// own. A count that is text, negative or fractional reads as 3. A count of 4294967301 (2^32 + 5)
// keeps its low 32 bits and reads as 5. Switches that are not booleans read as off, and unknown
// keys are ignored.
TEST(PhotoPolicy, ReadsEachMemberOnItsOwn) {
    // What a slot reads as when only its count is unusable: the switches as stored, with the
    // fallback count of 3.
    const PhotoPolicy on{true, 3, true};
    struct Case {
        const char* name;
        std::string text;  // empty: no file
        PhotoPolicies expected;
    };
    const Case cases[] = {
        {"no file", "", {}},
        {"not JSON", "{", {}},
        {"not an object", "[1]", {}},
        {"not UTF-8", "{\"after\":3,\"x\":\"\xC0\xAF\"}", {}},
        {"halves not a list", R"({"halves":{}})", {}},
        {"a slot that is no object is unused", R"({"halves":[1,{"after":3,"enabled":true,"legal":true}]})",
         {{std::nullopt, on}}},
        {"count as text", R"({"halves":[{"after":"5","enabled":true,"legal":true}]})", {{on, std::nullopt}}},
        {"negative count", R"({"halves":[{"after":-5,"enabled":true,"legal":true}]})", {{on, std::nullopt}}},
        {"fractional count", R"({"halves":[{"after":2.5,"enabled":true,"legal":true}]})", {{on, std::nullopt}}},
        {"count past 32 bits keeps its low bits", R"({"halves":[{"after":4294967301,"enabled":true,"legal":true}]})",
         {{PhotoPolicy{true, 5, true}, std::nullopt}}},
        {"switches of another type are off", R"({"halves":[{"after":0,"enabled":1,"legal":"true","x":2}]})",
         {{PhotoPolicy{false, 0, false}, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        if (!c.text.empty()) write_file(dir / kPhotoPolicyFile, c.text);
        EXPECT_EQ(load_photo_policy(dir.path()), c.expected);
    }
}

// A failure number is due when a half is enabled, has consent and a non-zero count that divides
// the number; 0 itself is not due. Either half suffices: counts 4 and 3 give {3, 4, 6, 8, 9}. A
// switched-off half with count 2 adds nothing to the other half's {5}.
TEST(PhotoPolicy, DueCounts) {
    struct Case {
        const char* name;
        PhotoPolicies policy;
        std::vector<std::uint32_t> due;  // among failures 0..9
    };
    const Case cases[] = {
        {"every third", {{PhotoPolicy{true, 3, true}, std::nullopt}}, {3, 6, 9}},
        {"count 0 never", {{PhotoPolicy{true, 0, true}, std::nullopt}}, {}},
        {"without consent never", {{PhotoPolicy{true, 1, false}, std::nullopt}}, {}},
        {"switched off never", {{PhotoPolicy{false, 1, true}, std::nullopt}}, {}},
        {"either half asks", {{PhotoPolicy{true, 4, true}, PhotoPolicy{true, 3, true}}}, {3, 4, 6, 8, 9}},
        {"one half off leaves the other's", {{PhotoPolicy{false, 2, false}, PhotoPolicy{true, 5, true}}}, {5}},
        {"nothing saved", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> due;
        for (std::uint32_t n = 0; n < 10; ++n)
            if (photo_due(c.policy, n)) due.push_back(n);
        EXPECT_EQ(due, c.due);
    }
}

}  // namespace
}  // namespace qm::intruder
