// The journal key pair and its public-key file: what each half publishes,
// what the other half's slot keeps, and how a damaged file reads.
#include <gtest/gtest.h>

#include <fstream>

#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"
#include "vault/journal_key.hpp"

namespace qm::vault {
namespace {

namespace fs = std::filesystem;
using crypto::CryptoError;

// Builds a 32-byte key with every byte set to b, so key_of(7) and key_of(8) give two different
// masters.
Key32 key_of(std::uint8_t b) {
    Key32 k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = b;
    return k;
}

// Returns a fresh config after ensure_journal_keypair has filled it under master; the tests then
// expect both log_pub and log_priv_wrapped to be set.
vault::VaultConfig with_pair(const Key32& master) {
    vault::VaultConfig c;
    ensure_journal_keypair(c, master);
    return c;
}

// Copies raw key bytes into a std::string so they can be compared with substrings of the file text
// read back.
std::string bytes_text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

void write_file(const fs::path& p, const std::string& bytes) {
    // Writes the bytes unchanged in binary mode, so a test can plant a file of any size or
    // content.
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(JournalKey, NewPairOpensUnderItsMasterOnly) {
    const Key32 master = key_of(7);
    const vault::VaultConfig c = with_pair(master);
    ASSERT_TRUE(c.log_pub && c.log_priv_wrapped);
    // The wrapped half decodes to the seal overhead plus 32 bytes, so what is sealed is the bare
    // 32-byte private key.
    EXPECT_EQ(crypto::base64_decode(*c.log_priv_wrapped)->size(), crypto::kSealOverhead + 32);

    // Opening under the right master and deriving the X25519 public key must give back the
    // published log_pub, so the two halves belong together.
    auto priv = crypto::open_journal_private(*c.log_priv_wrapped, master);
    ASSERT_TRUE(priv);
    const auto pub = crypto::x25519_public(*priv);
    EXPECT_EQ(crypto::base64_encode(pub), *c.log_pub);

    // A different master is refused with an Auth error rather than yielding some other key.
    auto foreign = crypto::open_journal_private(*c.log_priv_wrapped, key_of(8));
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().kind(), CryptoError::Kind::Auth);

    // A 31-byte plaintext sealed under the right master and label passes authentication but fails
    // the length check, which is reported as Meta, not Auth.
    const std::vector<std::uint8_t> short_plain(31, 1);
    auto damaged = crypto::open_journal_private(
        crypto::base64_encode(crypto::seal(master, short_plain, crypto::kLabelJournalPrivate)), master);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind(), CryptoError::Kind::Meta);
}

TEST(JournalKey, KeptWhenWholeReplacedWhenHalf) {
    const Key32 master = key_of(3);
    vault::VaultConfig whole = with_pair(master);
    // Copied before the second call, so the comparison shows that a whole pair is left as it is.
    const vault::VaultConfig before = whole;
    ensure_journal_keypair(whole, master);
    EXPECT_EQ(whole.log_pub, before.log_pub);
    EXPECT_EQ(whole.log_priv_wrapped, before.log_priv_wrapped);

    vault::VaultConfig half_only = before;
    // With only the public half left, the call makes a new pair instead of keeping the orphan
    // public key, and the new public half must match the new private half.
    half_only.log_priv_wrapped.reset();
    ensure_journal_keypair(half_only, master);
    EXPECT_NE(half_only.log_pub, before.log_pub);
    ASSERT_TRUE(half_only.log_priv_wrapped);
    EXPECT_EQ(crypto::base64_encode(crypto::x25519_public(
                  *crypto::open_journal_private(*half_only.log_priv_wrapped, master))),
              *half_only.log_pub);
}

TEST(JournalPubs, EachHalfWritesOnlyItsSlot) {
    test::TempDir dir;
    const vault::VaultConfig one = with_pair(key_of(1));
    const vault::VaultConfig zero = with_pair(key_of(2));
    const auto pub1 = *crypto::base64_decode(*one.log_pub);
    const auto pub0 = *crypto::base64_decode(*zero.log_pub);

    ASSERT_TRUE(publish_journal_key(dir.path(), 1, one));
    // The file is 66 bytes: two 33-byte slots, each a flag byte followed by a 32-byte public key,
    // with slot 0 at byte 0 and slot 1 at byte 33. Publishing only slot 1 leaves slot 0's flag at
    // 0.
    std::string file = test::file_text(dir / kJournalPubsFile);
    ASSERT_EQ(file.size(), 66u);
    EXPECT_EQ(file[0], 0);
    EXPECT_EQ(file[33], 1);
    EXPECT_EQ(file.substr(34), bytes_text(pub1));

    ASSERT_TRUE(publish_journal_key(dir.path(), 0, zero));
    const std::string both = test::file_text(dir / kJournalPubsFile);
    // Publishing slot 0 leaves all 33 bytes of slot 1 untouched.
    EXPECT_EQ(both.substr(33), file.substr(33));
    EXPECT_EQ(both[0], 1);
    EXPECT_EQ(both.substr(1, 32), bytes_text(pub0));
    // journal_recipients keeps only the flagged slots, in slot order, so pub0 comes first.
    const auto recipients = journal_recipients(load_journal_pubs(dir.path()));
    ASSERT_EQ(recipients.size(), 2u);
    EXPECT_EQ(bytes_text({recipients[0].begin(), recipients[0].end()}), bytes_text(pub0));

    // A vault without a key gives its slot up, with noise in place of the key.
    ASSERT_TRUE(publish_journal_key(dir.path(), 2, vault::VaultConfig{}));
    file = test::file_text(dir / kJournalPubsFile);
    // Slot 0 is unchanged, slot 1's flag is cleared and its key bytes no longer hold pub1, so one
    // recipient remains.
    EXPECT_EQ(file.substr(0, 33), both.substr(0, 33));
    EXPECT_EQ(file[33], 0);
    EXPECT_NE(file.substr(34), bytes_text(pub1));
    EXPECT_EQ(journal_recipients(load_journal_pubs(dir.path())).size(), 1u);
}

TEST(JournalPubs, WrongSizedFileReadsAsUnused) {
    // Empty, one byte short and one byte long around the 66-byte layout: each is read as having no
    // recipients.
    for (std::size_t size : {0u, 65u, 67u}) {
        SCOPED_TRACE(size);
        test::TempDir dir;
        write_file(dir / kJournalPubsFile, std::string(size, '\x01'));
        EXPECT_TRUE(journal_recipients(load_journal_pubs(dir.path())).empty());
        EXPECT_EQ(test::file_text(dir / kJournalPubsFile).size(), size);  // never written by reading

        // Publishing over a wrong-sized file gives a full 66-byte file in which only the published
        // slot is flagged.
        ASSERT_TRUE(publish_journal_key(dir.path(), 0, with_pair(key_of(5))));
        const std::string file = test::file_text(dir / kJournalPubsFile);
        ASSERT_EQ(file.size(), 66u);
        EXPECT_EQ(file[0], 1);
        EXPECT_EQ(file[33], 0);
    }
}

TEST(JournalPubs, MalformedKeyLeavesFileAlone) {
    struct Case {
        const char* name;
        std::string log_pub;
        const char* text;
    };
    // Each case carries a log_pub that cannot be published (not base64, or decoding to 31 or 33
    // bytes) together with the error text expected for it.
    const Case cases[] = {
        {"not base64", "@@@", kBadJournalPubText},
        {"31 bytes", crypto::base64_encode(std::vector<std::uint8_t>(31, 9)), kJournalPubSizeText},
        {"33 bytes", crypto::base64_encode(std::vector<std::uint8_t>(33, 9)), kJournalPubSizeText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        ASSERT_TRUE(publish_journal_key(dir.path(), 1, with_pair(key_of(4))));
        const std::string before = test::file_text(dir / kJournalPubsFile);
        vault::VaultConfig bad;
        bad.log_pub = c.log_pub;
        // The refused publish must return that text and leave the existing file byte for byte as
        // it was.
        auto answer = publish_journal_key(dir.path(), 0, bad);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.text);
        EXPECT_EQ(test::file_text(dir / kJournalPubsFile), before);
    }
}

}  // namespace
}  // namespace qm::vault
