/*
 * Tests for TOTP codes, Base32, backup codes, the otpauth address and the QR SVG. code_at_step
 * gives the six-digit code for a 30-second step. totp_matches strips white space from the typed
 * text and accepts one step either side of the current one, reporting the step it matched.
 * verify_totp_code and verify_live_totp also open a sealed secret and refuse any step not after
 * the last accepted one. Backup codes are made, normalised, hashed with Argon2id and looked up by
 * find_backup_code. Some tests run oathtool, rsvg-convert and zbarimg through run to compare
 * against independent tools, and fail when these are absent.
 */
#include <argon2.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "platform/random.hpp"
#include "support/temp_dir.hpp"
#include "totp/backup.hpp"
#include "totp/codes.hpp"
#include "totp/qr.hpp"

namespace qm::totp {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string text(const SecretBytes& b) { return {b.begin(), b.end()}; }

// Standard output of a command line, or nothing when it fails.
std::optional<std::string> run(const std::string& cmd) {
    // popen runs the command through the shell, so callers can use `command -v`, quoting and
    // redirections.
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    // Reads until fread returns 0 and appends only the n bytes actually read, so output longer
    // than the buffer is kept whole.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // A nonzero exit status, such as `command -v` finding nothing, gives nullopt even if output
    // was read; callers use the optional as the success flag.
    if (pclose(p) != 0) return std::nullopt;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The 20-byte ASCII secret behind the RFC 6238 SHA-1 test vectors.
const std::vector<std::uint8_t> kRfcSecret = bytes("12345678901234567890");

// The SHA-1 vectors of RFC 6238 appendix B, kept to their last six digits.
TEST(TotpCode, RfcVectorsToSixDigits) {
    // The time is 64-bit because 20000000000 does not fit in 32 bits.
    struct Case {
        std::uint64_t time;
        const char* code;
    } cases[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
                 {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        // The step is time / 30; for example, 59 gives step 1 and 1111111109 gives 37037036
        // (remainder 29). totp_matches takes the raw time and must report that same step.
        EXPECT_EQ(code_at_step(kRfcSecret, c.time / 30), c.code);
        const Match m = totp_matches(kRfcSecret, c.code, c.time);
        EXPECT_TRUE(m.matched);
        EXPECT_EQ(m.step, c.time / 30);
    }
}

TEST(TotpCode, AgreesWithOathtool) {
    // `command -v` exits nonzero when the tool is absent, so run gives nullopt and the test stops
    // with the install hint.
    ASSERT_TRUE(run("command -v oathtool >/dev/null")) << "oathtool missing: run scripts/install-deps.sh";
    const std::uint64_t times[] = {0, 29, 30, 1'700'000'015, 4'102'444'800};
    for (int i = 0; i < 4; ++i) {
        std::vector<std::uint8_t> secret(kSecretBytes);
        platform::random_bytes(secret);
        const SecretString b32 = encode_base32(secret);
        for (std::uint64_t t : times) {
            SCOPED_TRACE(std::string(b32.view()) + " @" + std::to_string(t));
            // oathtool gets the Base32 form of the secret, so encode_base32 is checked along with
            // code_at_step, at times that straddle the first step boundary (29 and 30).
            auto theirs = run("oathtool --totp -b " + std::string(b32.view()) + " -N @" + std::to_string(t));
            ASSERT_TRUE(theirs);
            EXPECT_EQ(code_at_step(secret, t / 30), *theirs);
        }
    }
}

TEST(TotpCode, WhiteSpaceIsIgnoredAndOnlySixAsciiDigitsMatch) {
    // 1234567890 / 30 = 41152263, the step whose code is 005924 in the RFC table.
    const std::uint64_t now = 1234567890;  // code 005924
    struct Case {
        const char* name;
        std::string typed;
        bool matches;
    } cases[] = {
        {"plain", "005924", true},
        {"blanks between and around", " 005 924 ", true},
        {"tab and trailing line feed", "005\t924\n", true},
        {"no-break space", "005\u00A0924", true},
        {"narrow no-break and ideographic space", "\u202F005924\u3000", true},
        {"next line and line separator", "005\u0085924\u2028", true},
        {"empty", "", false},
        {"only blanks", "   ", false},
        {"five digits", "05924", false},
        {"seven digits", "0059240", false},
        {"letter among digits", "0059a4", false},
        {"full-width digits", "\uFF10\uFF10\uFF15\uFF19\uFF12\uFF14", false},
        {"zero-width space is not white space", "005\u200B924", false},
        {"invalid UTF-8 byte", "005\xA0" "924", false},
        {"wrong code", "005925", false},
    };
    // Only `matched` is checked. ASCII and several Unicode space characters in UTF-8 are stripped,
    // but a lone 0xA0 byte, a zero-width space and full-width digits are kept and so spoil the
    // match. The rest must be exactly six ASCII digits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(totp_matches(kRfcSecret, c.typed, now).matched, c.matches);
    }
}

TEST(TotpCode, StrippingLeavesNoWhiteSpaceWhateverTheBytes) {
    struct Case {
        const char* name;
        std::string typed;
        std::string left;
    } cases[] = {
        {"blanks of every width", " 0\t0\u00A05\u20099\u3000", "0059"},
        {"thin space inside a thin space", "\xE2\xE2\x80\x89\x80\x89", ""},
        {"no-break space inside a no-break space", "1\xC2\xC2\xA0\xA0" "2", "12"},
        {"three blanks nested", "\xE2\xE2\xE2\x80\x89\x80\x89\x80\x89", ""},
        {"stray bytes that join no blank are kept", "\xE2\x80" "1\xA0", "\xE2\x80" "1\xA0"},
        {"a character that is no blank is kept", "\xE2\x80\x8B", "\xE2\x80\x8B"},
    };
    // Per the case names, removing an inner blank can bring its outer bytes together into another
    // blank, which must also go. strip_white_space therefore leaves no blank whatever the bytes,
    // while bytes that form no blank stay untouched.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strip_white_space(c.typed), c.left);
    }
}

TEST(TotpCode, WindowIsOneStepEitherSideInOrder) {
    const std::uint64_t now = 1'700'000'010;
    const std::uint64_t c = now / 30;
    for (std::int64_t d = -2; d <= 2; ++d) {
        SCOPED_TRACE(d);
        // A negative d converted to uint64 wraps, and adding it wraps back, so c - 2 and c - 1
        // come out right.
        const std::uint64_t step = c + static_cast<std::uint64_t>(d);
        const Match m = totp_matches(kRfcSecret, code_at_step(kRfcSecret, step), now);
        // Only d from -1 to 1 matches, and the reported step is the step whose code was typed.
        EXPECT_EQ(m.matched, d >= -1 && d <= 1);
        if (m.matched) {
            EXPECT_EQ(m.step, step);
        }
    }
}

TEST(TotpCode, FirstStepOfTheEpochTriesZeroZeroOne) {
    // 0 and 29 both fall in step 0, which has no step before it. Only steps 0 and 1 may match
    // there; a step below 0 cannot exist in the unsigned step.
    for (std::uint64_t now : {0u, 29u}) {
        SCOPED_TRACE(now);
        EXPECT_EQ(totp_matches(kRfcSecret, code_at_step(kRfcSecret, 0), now).step, 0u);
        EXPECT_TRUE(totp_matches(kRfcSecret, code_at_step(kRfcSecret, 0), now).matched);
        EXPECT_TRUE(totp_matches(kRfcSecret, code_at_step(kRfcSecret, 1), now).matched);
        EXPECT_FALSE(totp_matches(kRfcSecret, code_at_step(kRfcSecret, 2), now).matched);
    }
}

class SealedSecret : public ::testing::Test {
protected:
    Key32 key = crypto::random_key();
    // The RFC secret sealed under a random key with kLabelSecret and Base64-encoded, the form the
    // verify functions take.
    std::string wrapped = crypto::base64_encode(crypto::seal(key, kRfcSecret, kLabelSecret));
    const std::uint64_t now = 1'700'000'010;
    // 1700000010 is exactly 30 × 56666667, so now is the first second of step c.
    const std::uint64_t c = now / 30;
    std::string code(std::uint64_t step) { return code_at_step(kRfcSecret, step); }
};

TEST_F(SealedSecret, AcceptedStepIsNeverAcceptedAgain) {
    std::uint64_t last = 0;
    // last is in-out: 0 means nothing accepted yet, and a success stores the accepted step.
    auto first = verify_totp_code(key, wrapped, code(c), last, now);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(*first) << "a never-used secret accepts its first code";
    EXPECT_EQ(last, c);

    // The same code, and the earlier step still inside the window, are replays.
    for (std::uint64_t step : {c, c - 1}) {
        // Steps c and c - 1 are inside the window but not after last. They are refused with ok()
        // still true, since a refusal is not an error, and last does not change.
        auto again = verify_totp_code(key, wrapped, code(step), last, now);
        ASSERT_TRUE(again.ok());
        EXPECT_FALSE(*again);
        EXPECT_EQ(last, c);
    }
    // The next step is accepted once.
    EXPECT_TRUE(*verify_totp_code(key, wrapped, code(c + 1), last, now));
    EXPECT_EQ(last, c + 1);
    EXPECT_FALSE(*verify_totp_code(key, wrapped, code(c + 1), last, now));
}

TEST_F(SealedSecret, UnreadableSecretFailsOnlyForSixCharacterCodesWhenLive) {
    const std::string not_base64 = "@@@";
    const std::string other_key = crypto::base64_encode(crypto::seal(crypto::random_key(), kRfcSecret, kLabelSecret));
    const std::string other_label = crypto::base64_encode(crypto::seal(key, kRfcSecret, "quillmere:other"));
    std::uint64_t last = 0;

    // A code of the wrong length never opens the secret on the live road.
    for (const auto& w : {not_base64, other_key}) {
        // "12 345" strips to five digits. The live road refuses it before opening the secret, so
        // even an unreadable secret gives false, not an error.
        auto live = verify_live_totp(key, w, "12 345", last, now);
        ASSERT_TRUE(live.ok());
        EXPECT_FALSE(*live);
    }
    struct Case {
        const std::string* wrapped;
        crypto::CryptoError::Kind kind;
    } cases[] = {{&not_base64, crypto::CryptoError::Kind::Meta},
                 {&other_key, crypto::CryptoError::Kind::Auth},
                 {&other_label, crypto::CryptoError::Kind::Auth}};
    for (const auto& k : cases) {
        // The general road opens the secret even for a five-character code. Bad Base64 gives Meta;
        // a wrong key or a wrong label gives Auth.
        auto general = verify_totp_code(key, *k.wrapped, "12345", last, now);
        ASSERT_FALSE(general.ok());
        EXPECT_EQ(general.error().kind(), k.kind);
        // Six characters after stripping, so the live road opens the secret and reports the same
        // error kind.
        auto live = verify_live_totp(key, *k.wrapped, " 123456", last, now);
        ASSERT_FALSE(live.ok());
        EXPECT_EQ(live.error().kind(), k.kind);
    }
    // Neither refusals nor errors touch last.
    EXPECT_EQ(last, 0u);
}

// The RFC 4648 vectors without padding: the encoder emits no '='.
TEST(Base32, EncodesAndDecodesRfc4648Vectors) {
    struct Case {
        const char* plain;
        const char* b32;
    } cases[] = {{"", ""},       {"f", "MY"},         {"fo", "MZXQ"},          {"foo", "MZXW6"},
                 {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(encode_base32(bytes(c.plain)).view(), c.b32);
        auto back = decode_base32(c.b32);
        ASSERT_TRUE(back);
        EXPECT_EQ(text(*back), c.plain);
    }
    const auto twenty = bytes("12345678901234567890");
    // The RFC 6238 secret's Base32 form, the same text the otpauth test uses.
    EXPECT_EQ(encode_base32(twenty).view(), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
}

TEST(Base32, DecodingSkipsBlanksAndPaddingAndFoldsCase) {
    // White space, including a no-break space, and '=' are skipped, and lower case is folded, so
    // this equals the strict form.
    auto loose = decode_base32(" mzxw 6ytb\u00A0oi====\n");
    auto strict = decode_base32("MZXW6YTBOI");
    ASSERT_TRUE(loose && strict);
    EXPECT_EQ(*loose, *strict);
    auto empty = decode_base32(" = ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // 0, 1, 8 and 9 are outside the A–Z, 2–7 alphabet, and '-', '.' and a non-ASCII letter are
    // refused too.
    for (const char* bad : {"MZXW0", "MZXW1", "MZXW8", "9MZX", "MZ-XW", "MZXW6.", "MZ\u00C9"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(decode_base32(bad));
    }
}

TEST(BackupCodes, FormAndAlphabet) {
    const std::regex form("[a-z2-9]{4}-[a-z2-9]{4}");
    // Each code has kBackupCodeCount entries in the form four characters, dash, four characters.
    const auto codes = make_backup_codes();
    ASSERT_EQ(codes.size(), kBackupCodeCount);
    std::set<char> seen;
    for (const auto& c : codes) {
        const std::string s(c.view());
        EXPECT_TRUE(std::regex_match(s, form)) << s;
        for (char ch : s)
            if (ch != '-') {
                EXPECT_NE(kBackupAlphabet.find(ch), std::string_view::npos) << s;
                seen.insert(ch);
            }
    }
    // Checked over every character seen in this batch: i, l, o, 0 and 1 never appeared.
    for (char never : {'i', 'l', 'o', '0', '1'}) EXPECT_FALSE(seen.count(never));
}

TEST(BackupCodes, Normalisation) {
    struct Case {
        const char* typed;
        const char* normal;
    } cases[] = {{"abcd-efgh", "abcdefgh"}, {"ABCD-EFGH", "abcdefgh"}, {" abcd efgh\n", "abcdefgh"},
                 {"ab.cd_ef/gh", "abcdefgh"}, {"abçd-é2", "abd2"},       {"", ""}};
    // As these cases show, letters are lowercased, separators such as '-', '.', '_', '/' and white
    // space are dropped, and non-ASCII letters are dropped too.
    for (const auto& c : cases) EXPECT_EQ(normalize_backup_code(c.typed), c.normal) << c.typed;
}

TEST(BackupCodes, HashIsArgon2idPhcWithTheFixedCost) {
    auto h = hash_backup_code("abcd-efgh");
    ASSERT_TRUE(h.ok()) << h.error();
    // PHC form: argon2id, version 19, memory 19456 KiB, 2 passes, 1 lane, then unpadded Base64 of
    // a 16-byte salt (22 characters) and a 32-byte hash (43 characters).
    EXPECT_TRUE(std::regex_match(*h, std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
        << *h;
    // Salted: the same code never hashes the same way twice.
    EXPECT_NE(*h, *hash_backup_code("abcd-efgh"));
}

TEST(BackupCodes, FindTakesTheFirstEntryThatVerifies) {
    std::vector<std::string> stored;
    // The first code is stored twice, at 0 and 2, so an answer of 0 shows the search stops at the
    // first entry that verifies.
    for (const char* code : {"abcd-efgh", "k2m3-n4p5", "abcd-efgh"}) stored.push_back(*hash_backup_code(code));

    struct Case {
        const char* typed;
        std::optional<std::size_t> index;
    } cases[] = {
        {"abcd-efgh", 0},  {"ABCD-EFGH", 0},        {"abcd efgh", 0},       {"abcdefgh", 0},
        {"K2M3N4P5", 1},   {"abcd-efg", std::nullopt}, {"abcd-efghj", std::nullopt},
        {"", std::nullopt}, {"----", std::nullopt},  {"zzzz-zzzz", std::nullopt},
    };
    // Typed forms are normalised before verifying, so case and separators do not matter. Eight
    // characters are needed: "abcd-efg" and "abcd-efghj" miss.
    for (const auto& c : cases) EXPECT_EQ(find_backup_code(stored, c.typed), c.index) << c.typed;

    EXPECT_EQ(find_backup_code({}, "abcd-efgh"), std::nullopt);
    // Entries that are not PHC strings are passed over without error.
    const std::vector<std::string> odd{"", "not a hash", "$argon2id$v=19$m=19456,t=2,p=1$xx$yy", stored[1]};
    EXPECT_EQ(find_backup_code(odd, "k2m3-n4p5"), 3u);
}

TEST(BackupCodes, AStringVerifiesWithTheVariantAndCostItNames) {
    const std::string code = "abcdefgh", salt = "0123456789abcdef";
    char encoded[256];
    // Hashed with Argon2i, 1 pass, 64 KiB and 1 lane, unlike the fixed cost. A match shows that
    // verification reads the variant and cost from the string.
    ASSERT_EQ(argon2_hash(1, 64, 1, code.data(), code.size(), salt.data(), salt.size(), nullptr, 32, encoded,
                          sizeof encoded, Argon2_i, ARGON2_VERSION_13),
              ARGON2_OK);
    // "abcd-efgh" normalises to "abcdefgh", the hashed text; changing one letter misses.
    EXPECT_EQ(find_backup_code({encoded}, "abcd-efgh"), 0u);
    EXPECT_EQ(find_backup_code({encoded}, "abcd-efgj"), std::nullopt);
}

TEST(OtpauthUri, CarriesOnlyTheSecretAsVariablePart) {
    // Only the secret varies; the label, issuer, SHA1, 6 digits and 30-second period are fixed
    // text.
    EXPECT_EQ(otpauth_uri("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ").view(),
              "otpauth://totp/Quillmere:Quillmere?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
              "&issuer=Quillmere&algorithm=SHA1&digits=6&period=30");
}

TEST(QrSvg, ModuleSizeIsTheSmallestReachingTheMinimumSide) {
    struct Case {
        std::size_t modules, unit;
    } cases[] = {{21, 8}, {29, 6}, {47, 4}, {48, 4}, {57, 4}, {177, 2}, {212, 1}, {300, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modules);
        // Per the test name, the unit is the smallest whose side reaches the minimum. Codes too
        // large for a unit of 2, such as 212 and 300 modules, get 1.
        EXPECT_EQ(qr_module_pixels(c.modules), c.unit);
    }
}

// What the SVG says about itself: side, unit, and each dark module's square.
struct ParsedSvg {
    std::size_t side = 0;
    std::vector<std::pair<std::size_t, std::size_t>> squares;  // top-left corners
    // The side of every square in pixels, taken from the first square; 0 until a square is read.
    std::size_t unit = 0;
};

// Checks the XML header, a root svg whose width, height and viewBox agree, and a white background
// of the full side. It then requires the single dark path to hold nothing but squares. EXPECT
// failures are recorded and parsing goes on with what it has.
ParsedSvg parse_svg(const std::string& svg) {
    ParsedSvg p;
    std::smatch m;
    EXPECT_TRUE(svg.starts_with("<?xml version=\"1.0\" standalone=\"yes\"?>"));
    EXPECT_TRUE(std::regex_search(
        svg, m,
        std::regex(R"re(<svg [^>]*version="1.1" width="(\d+)" height="\1" viewBox="0 0 \1 \1" shape-rendering="crispEdges">)re")))
        << svg.substr(0, 200);
    // The \1 back-references force height and both viewBox sizes to equal the captured width.
    p.side = std::stoul(m[1]);
    EXPECT_NE(svg.find("width=\"" + m[1].str() + "\" height=\"" + m[1].str() + "\" fill=\"#ffffff\"/>"),
              std::string::npos);
    // Found by hand: libstdc++'s regex recurses once a character, and the
    // path of a whole code overflows a sanitizer build's stack.
    const std::string path_open = "<path fill=\"#0F1115\" d=\"";
    const std::size_t d_at = svg.find(path_open);
    EXPECT_NE(d_at, std::string::npos);
    // When the path opening is not found, starting at svg.size() makes the substr below yield an
    // empty string instead of throwing.
    const std::size_t d_from = d_at == std::string::npos ? svg.size() : d_at + path_open.size();
    const std::size_t d_end = svg.find("\"/>", d_from);
    EXPECT_NE(d_end, std::string::npos);
    const std::string d = svg.substr(d_from, d_end == std::string::npos ? 0 : d_end - d_from);
    // Each square is an absolute move, relative h and v of its size, and absolute H and V back to
    // its corner; the checks below enforce exactly that shape.
    const std::regex square(R"(M(\d+) (\d+)h(\d+)v(\d+)H(\d+)V(\d+)z)");
    std::size_t consumed = 0;
    for (auto it = std::sregex_iterator(d.begin(), d.end(), square); it != std::sregex_iterator(); ++it) {
        const auto& s = *it;
        const std::size_t x = std::stoul(s[1]), y = std::stoul(s[2]), w = std::stoul(s[3]), h = std::stoul(s[4]);
        EXPECT_EQ(w, h);
        EXPECT_EQ(std::stoul(s[5]), x);
        EXPECT_EQ(std::stoul(s[6]), y);
        if (p.unit == 0) p.unit = w;
        EXPECT_EQ(w, p.unit);
        p.squares.emplace_back(x, y);
        // sregex_iterator silently skips unmatched text, so the summed match lengths must equal
        // d.size() to rule out anything between squares.
        consumed += static_cast<std::size_t>(s.length());
    }
    EXPECT_EQ(consumed, d.size()) << "the path holds only squares";
    return p;
}

TEST(QrSvg, GeometryFollowsTheSizeRule) {
    const SecretString uri = otpauth_uri(encode_base32(kRfcSecret).view());
    auto svg = qr_svg(uri.view());
    ASSERT_TRUE(svg.ok()) << svg.error();
    const ParsedSvg p = parse_svg(*svg);
    ASSERT_GT(p.unit, 0u);
    ASSERT_EQ(p.side % p.unit, 0u);
    // cells counts the 4-module margin on each side, so n = cells - 8 is the symbol itself; for
    // example, 29 cells give n = 21.
    const std::size_t cells = p.side / p.unit, n = cells - 8;
    // n = 17 + 4v; for example, 21 is version 1.
    EXPECT_EQ((n - 17) % 4, 0u) << "a standard QR version has 17 + 4v modules";
    EXPECT_GE(p.side, kQrMinSide);
    // With one pixel less per module, the whole side including the margin would fall short of
    // kQrMinSide.
    EXPECT_LT((p.unit - 1) * cells, kQrMinSide) << "a smaller unit would already reach the minimum";
    for (auto [x, y] : p.squares) {
        EXPECT_EQ(x % p.unit, 0u);
        EXPECT_EQ(y % p.unit, 0u);
        // Dark squares lie only inside the margin: from 4 units in, to 4 units before the far
        // edge.
        EXPECT_GE(x, 4 * p.unit);
        EXPECT_GE(y, 4 * p.unit);
        EXPECT_LT(x, p.side - 4 * p.unit);
        EXPECT_LT(y, p.side - 4 * p.unit);
    }
    // The three finder patterns' corners are dark.
    const std::set<std::pair<std::size_t, std::size_t>> dark(p.squares.begin(), p.squares.end());
    // far is the corner of the last module row or column, (4 + n - 1) units. The finder patterns
    // in the top-left, top-right and bottom-left corners each have a dark outer corner.
    const std::size_t q = 4 * p.unit, far = (4 + n - 1) * p.unit;
    EXPECT_TRUE(dark.count({q, q}) && dark.count({far, q}) && dark.count({q, far}));
}

TEST(QrSvg, RendersAndDecodesBackToTheExactUri) {
    ASSERT_TRUE(run("command -v rsvg-convert >/dev/null && command -v zbarimg >/dev/null"))
        << "rsvg-convert or zbarimg missing: run scripts/install-deps.sh";
    test::TempDir dir;
    for (int i = 0; i < 3; ++i) {
        std::vector<std::uint8_t> secret(kSecretBytes);
        platform::random_bytes(secret);
        const SecretString uri = otpauth_uri(encode_base32(secret).view());
        auto svg = qr_svg(uri.view());
        ASSERT_TRUE(svg.ok()) << svg.error();
        const auto svg_path = dir.path() / "qr.svg", png_path = dir.path() / "qr.png";
        std::ofstream(svg_path) << *svg;
        ASSERT_TRUE(run("rsvg-convert -o '" + png_path.string() + "' '" + svg_path.string() + "' 2>&1"));
        // --raw prints only the decoded data, and run trims the trailing newline, so the result
        // can be compared to the address exactly.
        auto decoded = run("zbarimg --quiet --raw '" + png_path.string() + "' 2>/dev/null");
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, uri.view());
    }
}

}  // namespace
}  // namespace qm::totp
