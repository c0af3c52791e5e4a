#include <gtest/gtest.h>

#include <stdexcept>

#include "commands/cmd_pick.hpp"
#include "support/scripted_dialogs.hpp"

namespace qm::lib {
namespace {

using nlohmann::ordered_json;

TEST(PickQmre, AnswersLocalPathsInDialogOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> chosen;
        ordered_json expected;
    };
    const Case cases[] = {
        {"cancelled gives an empty array, not null", {}, ordered_json::array()},
        {"three files keep the dialog's order",
         {"/home/a/z.qmre", "/home/a/b.qmre", "/mnt/c d/a.qmre"},
         {"/home/a/z.qmre", "/home/a/b.qmre", "/mnt/c d/a.qmre"}},
        {"entries naming no local file are skipped",
         {"sftp://host/x.qmre", "/home/a/x.qmre", "", "relative.qmre"},
         {"/home/a/x.qmre"}},
        {"bytes that are not UTF-8 become U+FFFD", {"/home/a/\xff.qmre"}, {"/home/a/\xEF\xBF\xBD.qmre"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Runtime rt(1);
        test::ScriptedDialogs dialogs;
        dialogs.answer_files(c.chosen);
        auto r = pick_qmre_with(rt, dialogs);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, c.expected);
        EXPECT_EQ(r->dump(), c.expected.dump());
        auto calls = dialogs.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, "files");
        EXPECT_EQ(calls[0].title, "Importer des fichiers .qmre");
        EXPECT_TRUE(calls[0].multiple);
        ASSERT_EQ(calls[0].filters.size(), 1u);
        EXPECT_EQ(calls[0].filters[0].name, "Fichier Quillmere (ancien format)");
        EXPECT_EQ(calls[0].filters[0].extensions, std::vector<std::string>{"qmre"});
    }
}

TEST(PickFolder, AnswersThePathOrNull) {
    struct Case {
        const char* name;
        std::optional<std::string> chosen;
        ordered_json expected;
    };
    const Case cases[] = {
        {"cancelled gives null", std::nullopt, nullptr},
        {"a folder gives its path", "/home/a/Restaurés", "/home/a/Restaurés"},
        {"an address naming no local folder gives null", "smb://nas/partage", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Runtime rt(1);
        test::ScriptedDialogs dialogs;
        dialogs.answer_folder(c.chosen);
        auto r = pick_folder_with(rt, dialogs);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, c.expected);
        auto calls = dialogs.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, "folder");
        EXPECT_EQ(calls[0].title, "Restaurer dans\u2026");
    }
}

// A dialog facility that dies answers with the runtime's failure text.
class BrokenDialogs final : public DialogSeam {
public:
    std::optional<std::string> pick_folder(const std::string&) override { throw std::runtime_error("boîte perdue"); }
    std::vector<std::string> pick_files(const std::string&, const std::vector<FileFilter>&, bool) override {
        throw std::runtime_error("boîte perdue");
    }
    std::optional<std::string> save_file(const std::string&, const std::string&,
                                         const std::vector<FileFilter>&) override {
        return std::nullopt;
    }
};

TEST(Pickers, WorkerFailureAnswersTheRuntimeText) {
    Runtime rt(1);
    BrokenDialogs dialogs;
    auto files = pick_qmre_with(rt, dialogs);
    ASSERT_FALSE(files.ok());
    EXPECT_EQ(files.error(), "boîte perdue");
    auto folder = pick_folder_with(rt, dialogs);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "boîte perdue");
}

}  // namespace
}  // namespace qm::lib
