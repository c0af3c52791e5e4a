// Intruder photos from the failed attempt to the vault: the notice and the
// photo a failure raises, the sealed queue shared by both halves, and the
// import that moves a vault's own pictures into its store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <limits>

#include "app/app_state.hpp"
#include "common/test_point.hpp"
#include "auth/attempts.hpp"
#include "commands/cmd_features.hpp"
#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "intruder/import.hpp"
#include "intruder/photo.hpp"
#include "intruder/policy.hpp"
#include "intruder/queue.hpp"
#include "support/file_text.hpp"
#include "support/unlocked_app.hpp"
#include "vault/journal_key.hpp"

namespace qm::intruder {
namespace {

namespace fs = std::filesystem;
using platform::Picture;

// Counts every capture and always hands back the same 120-byte picture of 0x42 bytes; the counter
// is atomic because the test reads it after wait_for_intruder_photos(), while the capture itself
// may run on another thread.
class CountingCamera final : public platform::Camera {
public:
    std::optional<Picture> take_picture(const fs::path&) override {
        ++taken;
        return Picture(120, 0x42);
    }
    std::atomic<int> taken{0};
};

// Holds the picture back until released, to show who waits for the camera.
class GatedCamera final : public platform::Camera {
public:
    // Signals `entered` once the capture has begun, then blocks until the test sets `release`;
    // `entered` can be set only once, so each test using this camera expects a single capture.
    std::optional<Picture> take_picture(const fs::path&) override {
        ++taken;
        entered.set_value();
        release.get_future().wait();
        return Picture(150, 0x17);
    }
    std::atomic<int> taken{0};
    std::promise<void> entered, release;
};

// Seams with only the camera set; the rest keep their defaults, and a null camera is passed
// through as it is.
app::HostSeams with_camera(std::shared_ptr<platform::Camera> camera) {
    app::HostSeams s;
    s.camera = std::move(camera);
    return s;
}

// A key whose 32 bytes all equal `b`; 0x99 gives the second vault a master key that differs from
// the open vault's.
Key32 key_of(std::uint8_t b) {
    Key32 k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = b;
    return k;
}

// The open vault (half 0) with its journal key published, and a second
// vault's key published in slot 1.
struct PhotoVault : test::UnlockedApp {
    // Each keypair is made before it is published, because publishing reads the keys from the
    // config; the session's config is refreshed so the open session sees the new journal keys.
    explicit PhotoVault(std::shared_ptr<platform::Camera> camera = nullptr) : UnlockedApp(with_camera(camera)) {
        vault::ensure_journal_keypair(vault.config, vault.master);
        state->session.lock()->config = vault.config;
        EXPECT_TRUE(vault::publish_journal_key(state->data_dir, 0, vault.config));
        vault::ensure_journal_keypair(other, other_master);
        EXPECT_TRUE(vault::publish_journal_key(state->data_dir, 1, other));
    }

    // The queue file in the data folder that both vaults share.
    fs::path queue() const { return state->data_dir / kPendingPhotosFile; }
    std::vector<std::string> lines() const { return queue_lines(test::file_text(queue())); }
    // Written in binary so that "\r\n" and bytes that are not UTF-8 reach the file exactly as
    // given.
    void write_queue(const std::string& text) const { std::ofstream(queue(), std::ios::binary) << text; }
    // Turns photos on with both switches set and takes one every `after` failures, saved under
    // slot 0; for example, after = 3 gives a photo at failures 3, 6 and so on.
    void photo_policy(std::uint32_t after) {
        vault::FeatureSettings f;
        f.intruder_photo_enabled = f.intruder_photo_legal_ok = true;
        f.intruder_photo_after = after;
        save_photo_policy(state->data_dir, 0, f);
    }
    Result<nlohmann::ordered_json, std::string> import() { return import_intruder_photos(app); }
    // Seals `jpeg` to the recipient's journal public key and builds one queue line; `ts_member` is
    // inserted before the closing brace, so "" gives {"blob":"…"} and ",\"ts\":1" gives
    // {"blob":"…","ts":1}.
    std::string line_for(const vault::VaultConfig& recipient, const Picture& jpeg, const std::string& ts_member) {
        crypto::PublicKey32 r{};
        const auto bytes = *crypto::base64_decode(*recipient.log_pub);
        std::copy(bytes.begin(), bytes.end(), r.begin());
        return R"({"blob":")" + crypto::base64_encode(*crypto::seal_journal_box(r, jpeg, kLabelIntruderPhoto)) +
               "\"" + ts_member + "}";
    }
    // The picture a stored file holds, opened as its owner would.
    Picture stored_picture(const std::string& name) {
        // The stored file is 72 bytes of file key wrapped under the master key, followed by the
        // sealed picture.
        const std::string file = test::file_text(blobs() / name);
        const std::vector<std::uint8_t> bytes(file.begin(), file.end());
        auto file_key = crypto::open_wrapped_key(vault.master, std::span(bytes).first(72), kLabelPhotoKey);
        // An empty picture on any failure, so a comparison with the expected picture fails instead
        // of the test crashing.
        if (!file_key) return {};
        auto jpeg = crypto::open_sealed(*file_key, std::span(bytes).subspan(72), kLabelPhotoJpeg);
        return jpeg ? Picture(jpeg->begin(), jpeg->end()) : Picture{};
    }
    std::vector<store::Entry> photo_entries() {
        std::vector<store::Entry> found;
        for (auto& e : journal())
            if (e.method == "photo") found.push_back(e);
        return found;
    }

    Key32 other_master = key_of(0x99);
    vault::VaultConfig other;
};

// expected[n-1] is the notice after n failures: nothing for the first two, a plain count for 3 and
// 4, then the waiting time, which stays at 15 min from the eighth failure on.
TEST(FailureNotice, ByCount) {
    const std::optional<std::string> expected[] = {
        std::nullopt,
        std::nullopt,
        "3 tentatives de déverrouillage échouées.",
        "4 tentatives de déverrouillage échouées.",
        "5 tentatives échouées. Prochain essai possible dans 30 s.",
        "6 tentatives échouées. Prochain essai possible dans 1 min.",
        "7 tentatives échouées. Prochain essai possible dans 5 min.",
        "8 tentatives échouées. Prochain essai possible dans 15 min.",
        "9 tentatives échouées. Prochain essai possible dans 15 min.",
    };
    PhotoVault v;
    std::vector<std::optional<std::string>> shown;
    for (std::size_t n = 1; n <= std::size(expected); ++n) {
        // A notice counts only if the list grew during this attempt, so every attempt is judged on
        // its own.
        const std::size_t before = v.notifications->shown().size();
        auth::record_unlock_attempt(v.app, false, "mot de passe");
        const auto all = v.notifications->shown();
        shown.push_back(all.size() > before ? std::optional(all.back().second) : std::nullopt);
        if (all.size() > before) {
            EXPECT_EQ(all.back().first, "Quillmere : tentatives échouées");
        }
    }
    EXPECT_EQ(shown, std::vector(std::begin(expected), std::end(expected)));
}

// With notices off, the third failure still takes its photo and still writes its journal line.
TEST(FailureNotice, SwitchedOffInTheSettingsChangesNothingElse) {
    auto camera = std::make_shared<CountingCamera>();
    PhotoVault v(camera);
    v.photo_policy(3);
    v.state->session.lock()->config->settings.notify_failures = false;
    for (int i = 0; i < 3; ++i) auth::record_unlock_attempt(v.app, false, "PIN");
    wait_for_intruder_photos();
    EXPECT_TRUE(v.notifications->shown().empty());
    EXPECT_EQ(camera->taken, 1);
    EXPECT_TRUE(v.journal_has("Échec de déverrouillage (PIN), tentative n° 3"));
}

// With a photo every 3 failures, seven failures take pictures at failures 3 and 6, which gives the
// counts below.
TEST(IntruderPhoto, TakenAtEachDueFailureAndSealedForBothVaults) {
    auto camera = std::make_shared<CountingCamera>();
    PhotoVault v(camera);
    v.photo_policy(3);
    std::vector<int> taken_after;
    for (int n = 1; n <= 7; ++n) {
        auth::record_unlock_attempt(v.app, false, "mot de passe");
        wait_for_intruder_photos();
        taken_after.push_back(camera->taken);
    }
    EXPECT_EQ(taken_after, (std::vector<int>{0, 0, 1, 1, 1, 2, 2}));
    const auto lines = v.lines();
    // Each picture is sealed once for slot 0 and once for slot 1, so the two lines differ in their
    // blob but share the same "ts" tail.
    ASSERT_EQ(lines.size(), 4u);  // two pictures, one line per published key
    EXPECT_NE(lines[0], lines[1]);
    EXPECT_EQ(lines[0].substr(lines[0].find("\"ts\"")), lines[1].substr(lines[1].find("\"ts\"")));

    // A success takes no photo and restarts the count.
    auth::record_unlock_attempt(v.app, true, "mot de passe");
    // After the success the count starts again at 1, so two more failures stay below 3 and no
    // picture is taken.
    for (int n = 1; n <= 2; ++n) auth::record_unlock_attempt(v.app, false, "mot de passe");
    wait_for_intruder_photos();
    EXPECT_EQ(camera->taken, 2);
}

TEST(IntruderPhoto, TheAttemptsAnswerDoesNotWaitForTheCamera) {
    auto camera = std::make_shared<GatedCamera>();
    PhotoVault v(camera);
    v.photo_policy(1);
    auth::record_unlock_attempt(v.app, false, "mot de passe");
    // Only reached once the camera is inside take_picture, which proves that record_unlock_attempt
    // returned while the capture was still running.
    camera->entered.get_future().wait();
    // Back here while the camera still holds its picture; a due photo meanwhile
    // does not start a second capture on the busy device.
    auth::record_unlock_attempt(v.app, false, "mot de passe");
    // Nothing is queued until the picture exists.
    EXPECT_FALSE(fs::exists(v.queue()));
    camera->release.set_value();
    wait_for_intruder_photos();
    EXPECT_EQ(camera->taken, 1);
    // The one released picture, sealed for the two published keys.
    EXPECT_EQ(v.lines().size(), 2u);
}

// Queue writes drop pictures nobody can open, keep at most 40 lines and drop lines that are not
// photos.
TEST(PhotoQueue, RewrittenWithTheNewestLines) {
    const Picture jpeg(100, 1);
    {
        SCOPED_TRACE("no key published: the picture is dropped");
        test::UnlockedApp u;
        queue_intruder_photo(u.state->data_dir, jpeg, 5);
        EXPECT_FALSE(fs::exists(u.state->data_dir / kPendingPhotosFile));
    }
    {
        SCOPED_TRACE("the oldest lines make room; what is no photo goes, the rest stays as it is");
        PhotoVault v;
        std::string text = "\n\r\nnot json\r\n";
        for (int i = 1; i < 40; ++i) text += v.line_for(v.other, jpeg, ",\"line\":" + std::to_string(i)) + "\n";
        v.write_queue(text);
        queue_intruder_photo(v.state->data_dir, jpeg, 1'750'000'123);
        const auto lines = v.lines();
        ASSERT_EQ(lines.size(), 40u);
        EXPECT_TRUE(lines[0].ends_with(",\"line\":2}"));
        EXPECT_TRUE(lines[37].ends_with(",\"line\":39}"));
        EXPECT_NE(lines[38].find("\"ts\":1750000123}"), std::string::npos);
        EXPECT_EQ(test::file_text(v.queue()).back(), '\n');
    }
    {
        SCOPED_TRACE("a queue that is not UTF-8 counts as empty");
        PhotoVault v;
        // Bytes that are not valid UTF-8, so the old content is ignored and only the two new lines
        // remain.
        v.write_queue("\xff\xfe\n");
        queue_intruder_photo(v.state->data_dir, jpeg, 0);
        EXPECT_EQ(v.lines().size(), 2u);
    }
}

// The queue's reader refuses a file longer than 40 of its longest lines: a
// picture that would make a longer line is never queued.
TEST(PhotoQueue, LinesStayWithinTheBoundItsReaderKeeps) {
    PhotoVault v;
    // One byte over the largest picture the camera hands over: nothing is queued.
    queue_intruder_photo(v.state->data_dir, Picture(platform::kMaxPictureBytes + 1, 7), 5);
    EXPECT_FALSE(fs::exists(v.queue()));
    // The largest picture with the longest possible ts gives the longest line; with its newline it
    // must still fit within the reader's limit.
    queue_intruder_photo(v.state->data_dir, Picture(platform::kMaxPictureBytes, 7), std::numeric_limits<std::int64_t>::max());
    const auto lines = v.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) EXPECT_LE(line.size() + 1, kMaxPendingPhotoLineBytes);
}

TEST(PhotoImport, EachVaultTakesOnlyItsOwnPictures) {
    PhotoVault v;
    const Picture jpeg(130, 0x5a);
    // One minute in the past, so the journal entry is seen to take its time from the queue line
    // and not from the clock.
    const std::int64_t ts = v.clock.now_unix() - 60;
    queue_intruder_photo(v.state->data_dir, jpeg, ts);
    const auto queued = v.lines();
    ASSERT_EQ(queued.size(), 2u);

    auto answer = v.import();
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->size(), 1u);
    const std::string name = (*answer)[0]["blob"];
    EXPECT_EQ((*answer)[0]["ts"], ts);
    // The stored blob's name is 40 characters long.
    EXPECT_EQ(name.size(), 36u + 4u);
    EXPECT_EQ(v.stored_picture(name), jpeg);
    // Only the line sealed for slot 1 is left, with its trailing newline.
    EXPECT_EQ(test::file_text(v.queue()), queued[1] + "\n");
    const auto entries = v.photo_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], (store::Entry{ts, "security", "Photo d'intrus enregistrée (" + name + ")", "photo"}));

    // The other vault's line stays for its own unlock.
    answer = v.import();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->empty());
    EXPECT_EQ(test::file_text(v.queue()), queued[1] + "\n");
    // The line that was left opens with the other vault's own private key to give the same
    // picture, so the import neither touched nor replaced it.
    auto other_priv = crypto::open_journal_private(*v.other.log_priv_wrapped, v.other_master);
    ASSERT_TRUE(other_priv);
    const std::string blob = nlohmann::json::parse(queued[1])["blob"];
    auto opened = open_intruder_photo(*other_priv, *crypto::base64_decode(blob));
    ASSERT_TRUE(opened);
    EXPECT_EQ(Picture(opened->begin(), opened->end()), jpeg);
}

TEST(PhotoImport, OnlyTheOtherVaultsPicturesStayQueuedAndWhatIsNoPhotoGoes) {
    PhotoVault v;
    const Picture jpeg(100, 3);
    const std::string mine_no_ts = v.line_for(v.vault.config, jpeg, "");
    const std::string mine = v.line_for(v.vault.config, jpeg, R"(,"ts":-5)");
    // Written by another hand: members in another order, blanks between them.
    std::string loose = v.line_for(v.vault.config, jpeg, "");
    // line_for gives {"blob":"…"}; substr(8, size - 9) skips the 8 characters of {"blob": and the
    // closing brace, keeping only the quoted value, which is then put after a "ts" member with
    // spaces around it.
    loose = R"({ "ts" : 9 , "blob" : )" + loose.substr(8, loose.size() - 9) + " }";
    const std::string theirs = v.line_for(v.other, jpeg, R"(,"ts":1)");
    const std::vector<std::string> junk = {
        "not json", R"({"ts":4})", R"({"blob":7})", R"({"blob":"@@@"})", R"({"blob":"AAAA"})",
        // Base64 of fewer bytes than the smallest sealed picture, and of more than the largest.
        R"({"blob":")" + std::string(92, 'A') + "\"}",
        R"({"blob":")" + std::string(4 * ((kMaxSealedPhotoBytes + 3) / 3), 'A') + "\"}",
        std::string(kMaxPendingPhotoLineBytes + 10, '{'),
    };
    std::string text = mine_no_ts + "\n";
    for (const auto& j : junk) text += j + "\n";
    // One "mine" line ends in "\r\n", so a line ending in CRLF must still be read as a picture.
    v.write_queue(text + theirs + "\n" + loose + "\n" + mine + "\r\n" + mine + "\n");

    auto answer = v.import();
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->size(), 4u);
    // The import keeps the file's order: a line without ts gives 0, the loose line gives 9, and
    // both copies of "mine" give -5.
    EXPECT_EQ((*answer)[0]["ts"], 0);
    EXPECT_EQ((*answer)[1]["ts"], 9);
    EXPECT_EQ((*answer)[2]["ts"], -5);
    // The same line twice is two pictures.
    EXPECT_NE((*answer)[2]["blob"], (*answer)[3]["blob"]);
    EXPECT_EQ(v.blob_files().size(), 4u);
    // Every junk line is dropped; only the other vault's line stays.
    EXPECT_EQ(v.lines(), std::vector<std::string>{theirs});
}

// No more than the camera could have put there: 40 lines, each a picture
// of the largest size it hands over. A file beyond that is read from the
// end, where the newest lines are.
TEST(PhotoQueue, HoldsNoMoreThanTheCameraCouldHavePutThere) {
    const Picture jpeg(100, 4);
    {
        SCOPED_TRACE("a file larger than the queue can be");
        PhotoVault v;
        const std::string mine = v.line_for(v.vault.config, jpeg, R"(,"ts":2)");
        const std::string theirs = v.line_for(v.other, jpeg, R"(,"ts":3)");
        v.write_queue("");
        // The file is filled with zero bytes up to the largest size the queue can have, before
        // real lines are appended.
        ASSERT_EQ(::truncate(v.queue().c_str(), static_cast<off_t>(kMaxPendingPhotosFileBytes)), 0);
        std::ofstream(v.queue(), std::ios::binary | std::ios::app) << "\n" << mine << "\n" << theirs << "\n";
        auto answer = v.import();
        ASSERT_TRUE(answer) << answer.error();
        ASSERT_EQ(answer->size(), 1u);
        EXPECT_EQ((*answer)[0]["ts"], 2);
        // Read from the end, the reader still finds both lines; the rewrite keeps only "theirs"
        // and the zero-filled start is gone.
        EXPECT_EQ(test::file_text(v.queue()), theirs + "\n");
    }
    {
        SCOPED_TRACE("more lines than the queue keeps");
        PhotoVault v;
        std::vector<std::string> theirs;
        // 41 lines for the other vault: an import that takes nothing still keeps only the newest
        // 40, so ts 0 goes.
        for (int i = 0; i < 41; ++i) theirs.push_back(v.line_for(v.other, jpeg, ",\"ts\":" + std::to_string(i)));
        v.write_queue(queue_text(theirs));
        auto answer = v.import();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->empty());
        EXPECT_EQ(v.lines(), std::vector<std::string>(theirs.begin() + 1, theirs.end()));
    }
    {
        SCOPED_TRACE("a queue with nothing to change is left as it is");
        PhotoVault v;
        v.write_queue(v.line_for(v.other, jpeg, "") + "\n");
        // An unchanged stamp shows the file was not rewritten when no line was taken or dropped.
        const auto before = queue_stamp(v.state->data_dir);
        ASSERT_TRUE(v.import());
        EXPECT_EQ(queue_stamp(v.state->data_dir), before);
    }
}

namespace import_probe {
// The state whose main lock the hook tries while an import runs.
app::AppState* state = nullptr;
std::atomic<int> main_lock_free{0};
// At the test point where the import opens the queue, counts each time the session lock could be
// taken, which happens only if the import does not hold it there.
void hook(std::string_view name) {
    if (name == "intruder-import.opening" && state && state->session.try_lock()) ++main_lock_free;
}
}  // namespace import_probe

TEST(PhotoImport, TheQueueIsReadAndOpenedWithoutTheMainLock) {
    PhotoVault v;
    queue_intruder_photo(v.state->data_dir, Picture(100, 9), 1);
    import_probe::state = v.state.get();
    import_probe::main_lock_free = 0;
    test_point::set_hook(&import_probe::hook);
    auto answer = v.import();
    test_point::set_hook(nullptr);
    import_probe::state = nullptr;
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), 1u);
    // One picture for this vault reaches the test point once, so exactly one free lock is
    // expected.
    EXPECT_EQ(import_probe::main_lock_free, 1) << "a lock or a panic would have waited for the import";
}

TEST(PhotoImport, NothingToDo) {
    {
        // An import with an empty queue must not create the file.
        SCOPED_TRACE("no queue: no file made");
        PhotoVault v;
        auto answer = v.import();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->empty());
        EXPECT_FALSE(fs::exists(v.queue()));
    }
    {
        SCOPED_TRACE("a vault without a journal key leaves the queue unread");
        PhotoVault v;
        v.write_queue("x\r\n\n");
        // Without a wrapped journal private key there is nothing to open lines with, so the
        // command answers [] and leaves the bytes, CRLF included, as they were.
        v.state->session.lock()->config->log_priv_wrapped.reset();
        auto answer = v.call(commands::cmd_intruder_photos, nlohmann::json::object());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->dump(), "[]");
        EXPECT_EQ(test::file_text(v.queue()), "x\r\n\n");
    }
    {
        SCOPED_TRACE("locked");
        PhotoVault v;
        v.lock();
        auto answer = v.import();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "Coffre verrouillé : déverrouillez Quillmere d'abord.");
    }
    {
        SCOPED_TRACE("a journal key the master key does not open");
        PhotoVault v;
        // The other vault's wrapped key fails to open under this vault's master key, and the
        // import reports the crypto error.
        v.state->session.lock()->config->log_priv_wrapped = v.other.log_priv_wrapped;
        auto answer = v.import();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), crypto::CryptoError::auth().text());
    }
}

TEST(PhotoImport, APictureThatCannotBeWrittenStaysQueued) {
    PhotoVault v;
    queue_intruder_photo(v.state->data_dir, Picture(100, 8), v.clock.now_unix());
    const std::string before = test::file_text(v.queue());
    // A file where the blob folder should be: every picture write fails.
    fs::remove_all(v.blobs());
    std::ofstream(v.blobs()) << "x";

    auto answer = v.import();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->empty());
    // A failed write leaves the queue byte for byte as it was and adds no journal entry.
    EXPECT_EQ(test::file_text(v.queue()), before);
    EXPECT_TRUE(v.photo_entries().empty());

    // With the file removed, the next import writes the picture and records its entry.
    fs::remove(v.blobs());
    answer = v.import();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), 1u);
    EXPECT_EQ(v.photo_entries().size(), 1u);
}

}  // namespace
}  // namespace qm::intruder
