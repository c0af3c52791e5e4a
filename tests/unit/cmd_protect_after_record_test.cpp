// The vault file spoilt by another program right after a protection
// recorded its items, before any source is wiped: the record is then no
// copy to wipe a source for, and every source stays where it was.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "auth/lock.hpp"
#include "auth/open_store.hpp"
#include "commands/cmd_protect.hpp"
#include "common/test_point.hpp"
#include "store/atomic.hpp"
#include "store/vault_file.hpp"
#include "support/file_text.hpp"
#include "support/tree_snapshot.hpp"
#include "support/unlocked_app.hpp"

namespace qm::commands {
namespace {
namespace fs = std::filesystem;
using test::snapshot_tree;
using test::write_test_file;

std::function<void()> g_at_record;

// What is asked here is what the user keeps, not how the answer words it.
TEST(ProtectCommand, AVaultFileSpoiltRightAfterTheRecordKeepsEverySource) {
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
        const std::map<std::string, std::map<std::string, test::NodeInfo>> before = {
            {file.string(), snapshot_tree(file)}, {folder.string(), snapshot_tree(folder)}};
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
        for (const auto& r : answer.value()) {
            EXPECT_EQ(r["ok"], false) << r.dump();
            EXPECT_EQ(r["message"].get<std::string>().find("sécurisé"), std::string::npos) << r.dump();
        }
        for (const auto& [path, tree] : before) {
            if (!fs::exists(path)) {
                ADD_FAILURE() << path << " was wiped";
                continue;
            }
            EXPECT_EQ(snapshot_tree(path), tree) << path;
        }
        // The encrypted copies stay too: what names them may come back.
        EXPECT_EQ(t.blob_files().size(), 2u);

        // The vault still opens with its password after a lock.
        auth::lock_session(t.app, "test");
        auto opened = auth::open_store_with_password(t.runtime, t.state->store, SecretString("Orange-Vélo-42!"));
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_TRUE(opened.value().has_value());
    }
}

}  // namespace
}  // namespace qm::commands
