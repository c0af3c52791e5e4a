// The update facility apart from the network: versions, the address rule,
// the manifest, and signatures made at test time, through a scripted fetcher.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "crypto/encoding.hpp"
#include "support/temp_dir.hpp"
#include "support/update_signing.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"
#include "updater/url_rule.hpp"
#include "updater/version.hpp"

namespace qm::updater {
namespace {

namespace fs = std::filesystem;

TEST(UpdateVersion, OnlyAStrictlyNewerVersionIsAnUpdate) {
    const struct {
        const char* candidate;
        bool newer;
    } cases[] = {
        {"0.8.1", true},        {"0.9.0", true},        {"1.0.0", true},         {"0.10.0", true},
        {"0.8.1-rc.1", true},   {"0.8.0", false},       {"0.7.9", false},        {"0.8.0-rc.1", false},
        {"0.8.0+build.7", false}, {"v0.9.0", false},    {"0.9", false},          {"0.9.0.1", false},
        {"00.9.0", false},      {"0.9.0-", false},      {"0.9.0-01", false},     {" 0.9.0", false},
        {"", false},            {"0.9.0-rc..1", false}, {"99999999999999999999.0.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer(c.candidate, "0.8.0"), c.newer) << c.candidate;
}

TEST(UpdateVersion, PreReleasesRankAsSemanticVersioningSays) {
    const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        EXPECT_TRUE(is_newer(ordered[i + 1], ordered[i])) << ordered[i + 1] << " > " << ordered[i];
        EXPECT_FALSE(is_newer(ordered[i], ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
    }
    EXPECT_EQ(compare_versions(*parse_version("1.0.0+a"), *parse_version("1.0.0+b")), 0);
}

TEST(UpdateAddress, HttpsWithAHostAndNoCredentials) {
    const struct {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://updates.example/v1/quillmere/updater/latest.json", true},
        {"  https://updates.example/latest.json \t", true},
        {"https://updates.example", true},
        {"https://127.0.0.1:8443/x", true},
        {"https://updates.example/a@b", true},
        {"\u2003https://updates.example/x\u00a0", true},  // em space and no-break space trimmed
        {"http://updates.example/latest.json", false},
        {"HTTPS://updates.example/latest.json", false},
        {"ftp://updates.example/latest.json", false},
        {"https://user@updates.example/latest.json", false},
        {"https://user:secret@updates.example/", false},
        {"https:///latest.json", false},
        {"https://", false},
        {"https://updates example/latest.json", false},
        {"https://updates.example/latest\u00a0x.json", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_update_url(c.url), c.ok) << c.url;
}

TEST(UpdateConfiguration, OnlyARealKeyCountsAndTheSettingsAddressWins) {
    const auto entry = [](nlohmann::json key) {
        return nlohmann::json{{"endpoints", {"https://builtin.example/latest.json"}}, {"pubkey", std::move(key)}};
    };
    EXPECT_FALSE(updater_configured(entry(std::string(kPubkeyPlaceholder))));
    EXPECT_FALSE(updater_configured(entry("")));
    EXPECT_FALSE(updater_configured(entry(42)));
    EXPECT_FALSE(updater_configured(nlohmann::json::object()));
    EXPECT_FALSE(updater_configured(nlohmann::json::array()));
    EXPECT_TRUE(updater_configured(entry("RWQ...")));

    EXPECT_EQ(update_endpoint("", entry("k")), "https://builtin.example/latest.json");
    EXPECT_EQ(update_endpoint("  https://mine.example/m.json ", entry("k")), "https://mine.example/m.json");
    EXPECT_EQ(update_endpoint("http://mine.example/m.json", entry("k")), std::nullopt);
    EXPECT_EQ(update_endpoint("", entry(std::string(kPubkeyPlaceholder))), std::nullopt);
}

TEST(UpdateSignature, MalformedKeysAndSignaturesAreRefused) {
    test::SigningKey key;
    EXPECT_TRUE(parse_public_key(key.public_line()).ok());
    EXPECT_TRUE(parse_public_key("  " + key.public_line() + "\n").ok());
    for (const std::string& bad : {std::string(), std::string("RWQ"), std::string("not base64!"),
                                  std::string(kPubkeyPlaceholder)})
        EXPECT_FALSE(parse_public_key(bad).ok()) << bad;

    const std::string good = key.sign("paquet", "version:0.9.0");
    EXPECT_TRUE(parse_signature(good).ok());
    auto lines_without = [&](std::size_t skip) {
        std::string out, line;
        std::istringstream in(good);
        for (std::size_t i = 0; std::getline(in, line); ++i)
            if (i != skip) out += line + "\n";
        return out;
    };
    EXPECT_FALSE(parse_signature(lines_without(2)).ok()) << "no trusted comment";
    EXPECT_FALSE(parse_signature(lines_without(3)).ok()) << "no global signature";
    EXPECT_FALSE(parse_signature("").ok());
    // The legacy form signs the raw file: refused.
    std::string legacy = good;
    auto line = legacy.find('\n') + 1;
    auto raw = *crypto::base64_decode(legacy.substr(line, legacy.find('\n', line) - line));
    raw[1] = 'd';
    legacy.replace(line, legacy.find('\n', line) - line, crypto::base64_encode(raw));
    EXPECT_EQ(parse_signature(legacy).error(), "signature refusée : seule la forme pré-hachée est admise");
}

// A test server's addresses and the manifest it announces.
class UpdateSource : public ::testing::Test {
protected:
    static constexpr const char* kManifestUrl = "https://updates.example/latest.json";
    static constexpr const char* kPackageUrl = "https://updates.example/quillmere-0.9.0";
    const std::string package = "\x7f" "ELF new program";

    test::SigningKey key;
    test::FakeHttp http;
    test::TempDir dir;

    Source source() { return Source{http, key.public_line(), std::chrono::milliseconds(1500)}; }

    std::string manifest(const std::string& version, const std::string& signature,
                         const std::string& url = kPackageUrl) {
        return nlohmann::json{{"version", version}, {"notes", "Corrections"}, {"url", url}, {"signature", signature}}
            .dump();
    }
    void announce(const std::string& version, const std::string& signature) {
        http.serve(kManifestUrl, 200, manifest(version, signature));
    }
    std::string signed_package(const std::string& version = "0.9.0") {
        return key.sign(package, "timestamp:1750000000\tversion:" + version + "\tfile:quillmere");
    }
    Result<std::optional<Manifest>, std::string> check() { return check_for_update(source(), kManifestUrl, "0.8.0"); }
    std::vector<fs::path> files() {
        std::vector<fs::path> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(dir.path(), ec)) out.push_back(e.path());
        return out;
    }
};

TEST_F(UpdateSource, ANewerSignedVersionIsAnnouncedWithItsNotes) {
    announce("0.9.0", signed_package());
    auto r = check();
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->version, "0.9.0");
    EXPECT_EQ((*r)->notes, "Corrections");
    ASSERT_EQ(http.requests().size(), 1u);
    EXPECT_EQ(http.requests()[0].accept, "application/json");
    EXPECT_EQ(http.requests()[0].timeout, std::chrono::milliseconds(1500));
    EXPECT_TRUE(http.requests()[0].save_to.empty());
}

TEST_F(UpdateSource, NothingNewerIsNoUpdateAndNoError) {
    for (const char* version : {"0.8.0", "0.7.2", "0.8.0-rc.3"}) {
        announce(version, signed_package(version));
        auto r = check();
        ASSERT_TRUE(r.ok()) << version << ": " << r.error();
        EXPECT_FALSE(r->has_value()) << version;
    }
}

TEST_F(UpdateSource, ManifestsThatCannotBeTrustedAreErrors) {
    test::SigningKey other;
    std::string tampered = signed_package();
    tampered.replace(tampered.find("version:0.9.0"), 13, "version:9.9.9");
    const struct {
        const char* what;
        std::string body;
        std::string error_start;
    } cases[] = {
        {"not JSON", "<html>", "manifeste illisible : "},
        {"no version", R"({"url":"https://u.example/p","signature":"s"})", "manifeste illisible : missing field `version`"},
        {"repeated key", R"({"version":"0.9.0","version":"1.0.0","url":"https://u.example/p","signature":"s"})",
         "manifeste illisible : "},
        {"unreadable version", manifest("neuf", signed_package()), "version annoncée illisible : neuf"},
        {"plain http package", manifest("0.9.0", signed_package(), "http://updates.example/p"),
         "adresse du paquet refusée : http://updates.example/p"},
        {"package address with credentials", manifest("0.9.0", signed_package(), "https://u:p@updates.example/p"),
         "adresse du paquet refusée : "},
        {"other key", manifest("0.9.0", other.sign(package, "version:0.9.0")), "signature faite avec une autre clé"},
        {"comment changed after signing", manifest("0.9.0", tampered),
         "commentaire de confiance de la signature invalide"},
        {"an older package announced as newer", manifest("0.9.0", signed_package("0.7.0")),
         "la signature ne porte pas la version annoncée 0.9.0"},
        {"version only inside a longer token", manifest("0.9.0", key.sign(package, "version:0.9.0.1")),
         "la signature ne porte pas la version annoncée 0.9.0"},
    };
    for (const auto& c : cases) {
        http.serve(kManifestUrl, 200, c.body);
        auto r = check();
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << c.what << ": " << r.error();
    }
}

TEST_F(UpdateSource, ServerAndNetworkFailuresAreErrors) {
    http.serve(kManifestUrl, 404, "not found");
    EXPECT_EQ(check().error(), "le serveur de mise à jour a répondu 404");
    http.fail(kManifestUrl, "Operation timed out after 1500 milliseconds");
    EXPECT_EQ(check().error(), "Operation timed out after 1500 milliseconds");
    EXPECT_EQ(check_for_update(source(), "http://updates.example/latest.json", "0.8.0").error(),
              kUpdateUrlRefusedText);
}

TEST_F(UpdateSource, TheDownloadIsKeptOnlyWhenItsSignatureHolds) {
    announce("0.9.0", signed_package());
    auto update = check();
    ASSERT_TRUE(update.ok() && update->has_value());

    http.serve(kPackageUrl, 200, package);
    auto good = download_verified(source(), **update, dir.path());
    ASSERT_TRUE(good.ok()) << good.error();
    EXPECT_EQ(good->parent_path(), dir.path());
    std::ifstream in(*good, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), package);
    const auto request = http.requests().back();
    EXPECT_EQ(request.accept, "application/octet-stream");
    EXPECT_EQ(request.save_to, *good);
    fs::remove(*good);

    http.serve(kPackageUrl, 200, package + "!");
    EXPECT_EQ(download_verified(source(), **update, dir.path()).error(), "signature invalide");
    EXPECT_TRUE(files().empty()) << "a package that fails its check is deleted";

    http.serve(kPackageUrl, 404, "missing");
    EXPECT_EQ(download_verified(source(), **update, dir.path()).error(),
              "Download request failed with status: 404");
    EXPECT_TRUE(files().empty());
}

TEST_F(UpdateSource, APackageAddressThatIsNotHttpsIsRefusedByTheDownloadItself) {
    // Checked here too, not only by the manifest check: nothing else stands
    // between a manifest built elsewhere and the network.
    for (const std::string url : {"http://updates.example/quillmere-0.9.0", "https://u:p@updates.example/quillmere-0.9.0",
                                  "ftp://updates.example/quillmere-0.9.0", "https://updates.example/quill mere"}) {
        SCOPED_TRACE(url);
        http.serve(url, 200, package);
        const Manifest update{"0.9.0", std::nullopt, url, signed_package()};
        EXPECT_EQ(download_verified(source(), update, dir.path()).error(), "adresse du paquet refusée : " + url);
        EXPECT_TRUE(http.requests().empty());
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(UpdateSource, ASignatureOfAnotherKeyIsRefusedBeforeAnythingIsFetched) {
    test::SigningKey other;
    Manifest update{"0.9.0", std::nullopt, kPackageUrl, other.sign(package, "version:0.9.0")};
    http.serve(kPackageUrl, 200, package);
    EXPECT_EQ(download_verified(source(), update, dir.path()).error(), "signature faite avec une autre clé");
    EXPECT_TRUE(http.requests().empty());
    EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace qm::updater
