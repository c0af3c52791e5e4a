/*
 * Checks the password, PIN and recovery key text rules of the vault. A refused password gets a
 * fixed prefix followed by the failed items, each named once. A PIN must be six ASCII digits and
 * not trivial, with one text for each kind of refusal. parse_recovery_key accepts the forms a
 * person may type and returns no value for anything else.
 */
#include <gtest/gtest.h>

#include <string>

#include "vault/secret_rules.hpp"

namespace qm::vault {
namespace {

// Maps success to an empty text so the table can compare both outcomes as strings.
std::string password_error(std::string_view pw) {
    auto r = check_password_rules(pw);
    return r.ok() ? std::string() : r.error();
}

TEST(PasswordRules, Table) {
    // Items follow the prefix in a fixed order: length, capital, small letter, digit, symbol, then
    // common password. The empty password fails the first five items but not the last.
    const std::string weak = "Mot de passe trop faible : ";
    struct Case {
        const char* name;
        std::string password;
        std::string expected;  // empty: accepted
    };
    // Length counts characters, not bytes, so eleven é are 22 bytes yet still short of twelve.
    // Accented letters count as capitals or small letters, Arabic-Indic and fullwidth digits count
    // as neither digit nor symbol, and a space or an emoji counts as a symbol. Common words and
    // the program's own name are found anywhere and in any case, and that item is listed once
    // however many appear.
    const Case cases[] = {
        {"accepted", "Tr0mbone!vert", ""},
        {"empty lists the first five items", "",
         weak + "12 caractères minimum, une majuscule, une minuscule, un chiffre, un symbole"},
        {"eleven accented letters are 22 bytes but 11 characters", "ééééééééééé",
         weak + "12 caractères minimum, une majuscule, un chiffre, un symbole"},
        {"multi-byte characters count once toward twelve", "Éé1!éééééééé", ""},
        {"accented capital and small letters count", "ÉCOLE-été-2024", ""},
        {"only rules two and five fail", "lmnopqrs1234", weak + "une majuscule, un symbole"},
        {"digits of other scripts are neither digits nor symbols", "Klmnopqrst\u0663\uFF15",
         weak + "un chiffre, un symbole"},
        {"a space is a symbol", "Klmnopqrst 1", ""},
        {"an emoji is a symbol", "Klmnopqrst1\U0001F600", ""},
        {"common word in capitals inside", "XXAZERTYXX1!", weak + "une minuscule, pas de mot de passe courant"},
        {"common word with a capital first letter", "Mon-Azerty-77", weak + "pas de mot de passe courant"},
        {"own name in any case", "QuIlLmErE-2024", weak + "pas de mot de passe courant"},
        {"two common words listed once", "Password-Dragon1", weak + "pas de mot de passe courant"},
        {"digit-only common word", "Abc-123456-xyz", weak + "pas de mot de passe courant"},
    };
    for (const auto& c : cases) EXPECT_EQ(password_error(c.password), c.expected) << c.name;
}

TEST(PinRules, Table) {
    // Both expected texts come from the constants, so the table checks which one is chosen, not
    // the wording.
    const std::string form(kPinFormText);
    const std::string trivial(kPinTrivialText);
    struct Case {
        const char* pin;
        std::string expected;
    };
    // Trivial PINs are steady runs up or down by one, a single repeated digit, or a repeated
    // pattern such as 121212, 123123 and 112233; runs do not wrap between 9 and 0. Anything other
    // than exactly six ASCII digits is a form error, including Arabic-Indic digits and a
    // six-character text ending in é.
    const Case cases[] = {
        {"482913", ""},
        {"012345", trivial}, {"456789", trivial},        // ascending runs
        {"987654", trivial}, {"543210", trivial},        // descending runs
        {"777777", trivial}, {"000000", trivial},        // repetitions
        {"121212", trivial}, {"123123", trivial}, {"112233", trivial},
        {"123457", ""},                                  // last digit breaks the step
        {"789012", ""},                                  // no wrap from 9 to 0
        {"210987", ""},                                  // no wrap from 0 to 9
        {"12345", form}, {"1234567", form}, {"", form},
        {"12 345", form}, {" 12345", form}, {"12345a", form},
        {"١٢٣٤٥٦", form},                                // Arabic-Indic digits
        {"12345\xC3\xA9", form},                         // multi-byte character, 7 bytes
    };
    for (const auto& c : cases) {
        auto r = check_pin_rules(c.pin);
        // Maps the outcome to the same empty-or-error form as the password table.
        EXPECT_EQ(r.ok() ? std::string() : r.error(), c.expected) << c.pin;
    }
}

TEST(RecoveryKeyText, ReadsTypedForms) {
    // 20 bytes 00 01 .. 13 in Crockford base32.
    const std::string canonical = "000G-40R4-0M30-E209-185G-R38E-1W81-24GK";
    // The expected key bytes are 0 to 19 in order.
    RecoveryKeyBytes expected;
    for (std::size_t i = 0; i < 20; ++i) expected[i] = static_cast<std::uint8_t>(i);

    const std::string readable[] = {
        canonical,
        "000g-40r4-0m30-e209-185g-r38e-1w81-24gk",
        "000G40R40M30E209185GR38E1W8124GK",
        "000G 40R4 0M30 E209 185G R38E 1W81 24GK",
        "  \n\t000G-40R4-0M30-E209-185G-R38E-1W81-24GK\r\n ",
        "\u00A0000G-40R4-0M30-E209-185G-R38E-1W81-24GK\u2003",  // Unicode blanks at the ends
        "OOOG-4OR4-OM3O-E2O9-i85G-R38E-lW8I-24GK",              // O, I and L for 0 and 1
        canonical + "Z",                                        // 33rd symbol adds only dropped bits
    };
    for (const auto& t : readable) {
        auto r = parse_recovery_key(t);
        ASSERT_TRUE(r.has_value()) << t;
        EXPECT_TRUE(*r == expected) << t;
    }
    // A tab inside the key, other punctuation, a non-ASCII character, the letter U, a wrong symbol
    // count or an empty text each give no value.
    const std::string unreadable[] = {
        "000G-40R4-0M30-E209-185G-R38E-1W81-24GU",   // U is no symbol
        "000G-40R4-0M30-E209-185G-R38E-1W81\t24GK",  // tab inside
        "000G-40R4-0M30-E209-185G-R38E-1W81-24G",    // 31 symbols
        canonical + "ZZ",                            // 34 symbols
        "000G-40R4-0M30-E209-185G-R38E-1W81-24Gé",   // non-ASCII
        "000G_40R4-0M30-E209-185G-R38E-1W81-24GK",   // other punctuation
        "",
    };
    for (const auto& t : unreadable) EXPECT_FALSE(parse_recovery_key(t).has_value()) << t;
}

}  // namespace
}  // namespace qm::vault
