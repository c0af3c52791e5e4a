// The vault file spoilt by another program right after a protection
// recorded its items, before any source is wiped: the program puts its own
// file back before the first wipe, so that the record it wipes the sources
// for is the one the vault opens with after the next lock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/lock.hpp"
#include "auth/open_store.hpp"
#include "commands/cmd_protect.hpp"
#include "common/test_point.hpp"
#include "store/atomic.hpp"
#include "store/kept_file.hpp"
#include "store/vault_file.hpp"
#include "support/file_text.hpp"
#include "support/tree_snapshot.hpp"
#include "support/unlocked_app.hpp"

namespace qm::commands {
namespace {
namespace fs = std::filesystem;
using test::write_test_file;

std::function<void()> g_at_record;

TEST(ProtectCommand, AVaultFileSpoiltRightAfterTheRecordIsPutBackBeforeAnyWipe) {
    struct Case {
        const char* name;
        void (*spoil)(test::UnlockedApp& t);
    };
    const Case cases[] = {
        // Its head intact, as this program wrote it: only the index tells
        // that the record is gone. Saved beside it and renamed over it, as a
        // sync client does.
        {"the index region damaged, the head intact",
         [](test::UnlockedApp& t) {
             const fs::path vault = store::vault_file_path(t.state->store.dir);
             auto bytes = store::read_vault_file(t.state->store.dir);
             ASSERT_TRUE(bytes.ok());
             bytes.value()[t.half * store::kHalfSize + store::kIndexRegion.offset + 100] ^= 0x10;
             ASSERT_TRUE(store::write_atomic(vault, bytes.value()));
         }},
        // Its index still reads and names every blob; the password would no
        // longer open the vault after the next lock.
        {"a byte of the password's salt changed in place",
         [](test::UnlockedApp& t) {
             ASSERT_TRUE(test::flip_bit(store::vault_file_path(t.state->store.dir),
                                        t.half * store::kHalfSize + store::kPwdSaltOffset + 3));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::UnlockedApp t;
        const fs::path file = t.home() / "rapport.txt", folder = t.home() / "Docs";
        write_test_file(file, "rapport");
        write_test_file(folder / "a.txt", "a");
        write_test_file(folder / "sous" / "b.txt", "b");
        int records = 0;
        g_at_record = [&] {
            if (++records == 1) c.spoil(t);
        };
        test_point::set_hook([](std::string_view point) {
            if (point == "protect.index-saved") g_at_record();
        });
        auto answer = t.call(protect, {{"paths", {file.string(), folder.string()}}});
        test_point::set_hook(nullptr);
        g_at_record = nullptr;
        EXPECT_EQ(records, 1);
        ASSERT_TRUE(answer.ok()) << answer.error();
        ASSERT_EQ(answer.value().size(), 2u);
        for (const auto& r : answer.value()) EXPECT_EQ(r["ok"], true) << r.dump();
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_EQ(t.blob_files().size(), 2u);

        // The vault opens with its password after a lock, and holds both.
        auth::lock_session(t.app, "test");
        auto opened = auth::open_store_with_password(t.runtime, t.state->store, SecretString("Orange-Vélo-42!"));
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_TRUE(opened.value().has_value());
        const auto items = t.index();
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].name, "rapport.txt");
        EXPECT_EQ(items[1].name, "Docs");
        EXPECT_TRUE(t.journal_has(std::string(store::kPutBackDetail)));
    }
}

}  // namespace
}  // namespace qm::commands
