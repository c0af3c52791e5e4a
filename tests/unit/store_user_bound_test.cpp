/*
 * Tests for binding bytes to the current user through an installed user key store, and for the
 * device key kept in a file. The tests run against a fake store that can switch its user or fail
 * on demand. bind_to_user turns bytes into text that open_user_bound turns back; each refusal is
 * recognised by the French error prefix its side reports. The DeviceKey fixture points the key
 * folder at a fresh temporary directory before each test and forgets it afterwards. device_key
 * makes a 32-byte key once, stores it bound to the user, and answers later calls from a cache
 * until clear_device_key_cache is called.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/encoding.hpp"
#include "store/user_bound.hpp"
#include "support/fake_user_key_store.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace qm::store {
namespace {
namespace fs = std::filesystem;

// rfind with start position 0 can only match at index 0, so this tests the prefix without
// searching the rest of the string.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Holds a zero byte and a byte above 127, so the round trip covers both.
const std::vector<std::uint8_t> kSecret{1, 2, 3, 250, 0, 9};

TEST(UserBound, RoundTripAndRefusals) {
    // The scoped fake store stays installed for the whole test; every bind and open below goes
    // through it.
    test::ScopedUserKeyStore dp;
    auto text = bind_to_user(kSecret);
    ASSERT_TRUE(text.ok()) << text.error();
    auto back = open_user_bound(*text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(std::vector<std::uint8_t>(back->begin(), back->end()), kSecret);

    EXPECT_EQ(open_user_bound("not base64 !").error(), store::kInvalidBlobText);
    // Valid Base64 that was never bound passes the text check but is refused by the store, so the
    // read-refusal prefix appears instead of kInvalidBlobText.
    EXPECT_TRUE(starts_with(open_user_bound(crypto::base64_encode(kSecret)).error(), "Lecture des données liées à votre compte impossible : "));

    auto blob = *crypto::base64_decode(*text);
    // Flipping the low bit of the last byte of a real blob checks that a damaged blob is refused,
    // not opened to other bytes.
    blob.back() ^= 1;
    EXPECT_TRUE(starts_with(open_user_bound(crypto::base64_encode(blob)).error(), "Lecture des données liées à votre compte impossible : "));

    // The same text fails once the fake reports another user, so the binding depends on the user.
    dp.fake().set_user("someone else");
    auto other = open_user_bound(*text);
    ASSERT_FALSE(other.ok());
    EXPECT_TRUE(starts_with(other.error(), "Lecture des données liées à votre compte impossible : ")) << other.error();

    // With the fake failing, binding reports the protection prefix, the counterpart of the read
    // prefix above.
    dp.fake().set_failing(true);
    auto refused = bind_to_user(kSecret);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(starts_with(refused.error(), "Protection liée à votre compte impossible : ")) << refused.error();
}

TEST(UserBound, NothingInstalledFailsLikeARefusal) {
    // With no store installed, both directions fail with the same prefixes a store refusal gives.
    platform::install_user_key_store(nullptr);
    EXPECT_TRUE(starts_with(bind_to_user(kSecret).error(), "Protection liée à votre compte impossible : "));
    EXPECT_TRUE(starts_with(open_user_bound("AAAA").error(), "Lecture des données liées à votre compte impossible : "));
}

class DeviceKey : public ::testing::Test {
protected:
    // The "data" subfolder is not created here; the test that writes spoiled files creates it
    // before writing.
    void SetUp() override { set_device_key_folder(dir_.path() / "data"); }
    void TearDown() override { forget_device_key_folder(); }
    fs::path file() const { return dir_.path() / "data" / kDeviceKeyFile; }
    test::TempDir dir_;
    // Keeps the fake store installed for each test of the fixture; its user and failure mode are
    // set through dp_.fake().
    test::ScopedUserKeyStore dp_;
};

TEST_F(DeviceKey, CreatedOnceThenServedFromCacheAndFile) {
    auto first = device_key();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->size(), 32u);
    const std::string stored = test::file_text(file());
    // The stored file holds user-bound text, so it opens under the same fake user.
    EXPECT_TRUE(open_user_bound(stored).ok());

    fs::remove(file());  // the cache answers without reading the file
    auto cached = device_key();
    ASSERT_TRUE(cached.ok());
    EXPECT_EQ(*cached, *first);

    std::ofstream(file(), std::ios::binary) << stored << "\r\n";  // white space around the text is ignored
    // Clearing the cache forces the next call to read the file again. The added CR LF must be
    // trimmed, and the check after it shows the read leaves the file's bytes as they were.
    clear_device_key_cache();
    auto reread = device_key();
    ASSERT_TRUE(reread.ok()) << reread.error();
    EXPECT_EQ(*reread, *first);
    EXPECT_EQ(test::file_text(file()), stored + "\r\n");
}

TEST_F(DeviceKey, ExistingFileThatCannotBeUsedIsNeverReplaced) {
    const struct {
        const char* name;
        std::function<void()> spoil;
        const char* error_prefix;
    } cases[] = {
        {"not Base64", [&] { std::ofstream(file()) << "garbage!"; }, store::kInvalidBlobText},
        {"protected for another user",
         [&] {
             dp_.fake().set_user("other");
             // The file is bound while the fake reports "other" and read after it reports "owner",
             // so it is well formed but cannot be opened.
             std::ofstream(file()) << *bind_to_user(kSecret);
             dp_.fake().set_user("owner");
         },
         "Lecture des données liées à votre compte impossible : "},
        {"not UTF-8", [&] { std::ofstream(file()) << "\xff\xfe"; }, store::kInvalidBlobText},
    };
    // For each case, device_key must fail with the expected prefix and leave the file's bytes
    // unchanged, so a bad file is never overwritten by a new key; the file is removed before the
    // next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(file().parent_path());
        c.spoil();
        const std::string before = test::file_text(file());
        // Without this, a key cached by an earlier call could answer without the spoiled file
        // being read.
        clear_device_key_cache();
        auto key = device_key();
        ASSERT_FALSE(key.ok());
        EXPECT_TRUE(starts_with(key.error(), c.error_prefix)) << key.error();
        EXPECT_EQ(test::file_text(file()), before);
        fs::remove(file());
    }
    // Unreadable: a folder in the file's place.
    fs::create_directories(file());
    auto key = device_key();
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error(), "« device.qmd » n'est pas un fichier ordinaire.");
    // The directory is still there, so device_key neither removed nor replaced it.
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(DeviceKey, FailedProtectionCachesNothingAndWritesNothing) {
    // Binding fails, so no file may appear. Once the fake works again, the next call succeeds and
    // writes the file, which shows the failure left nothing cached.
    dp_.fake().set_failing(true);
    auto key = device_key();
    ASSERT_FALSE(key.ok());
    EXPECT_TRUE(starts_with(key.error(), "Protection liée à votre compte impossible : "));
    EXPECT_FALSE(fs::exists(file()));
    dp_.fake().set_failing(false);
    EXPECT_TRUE(device_key().ok());
    EXPECT_TRUE(fs::exists(file()));
}

TEST(DeviceKeyFolder, DefaultsToAPerUserFolderInTheTemporaryFolder) {
    test::ScopedUserKeyStore dp;
    test::TempDir tmp;
    // Forgetting the folder makes device_key_folder fall back to its default, which the test
    // expects to lie directly under TMPDIR. The old value is saved so it can be put back at the
    // end.
    forget_device_key_folder();
    const char* old = std::getenv("TMPDIR");
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    const fs::path folder = device_key_folder();
    EXPECT_EQ(folder.parent_path(), tmp.path());
    EXPECT_EQ(folder.filename().string().rfind("quillmere-test-device", 0), 0u);
    auto key = device_key();
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_TRUE(fs::exists(folder / kDeviceKeyFile));
    forget_device_key_folder();
    if (old) ::setenv("TMPDIR", old, 1); else ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace qm::store
