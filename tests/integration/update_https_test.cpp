// The update facility over real HTTPS on the loopback, with a certificate
// authority made by the test, and its signatures against the minisign tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/linux/curl_http.hpp"
#include "support/file_text.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"
#include "support/update_signing.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace qm::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Members start in declaration order: server needs dir's path, and http needs the server's CA
// file. Reordering them would use them before they exist.
class LoopbackUpdates : public ::testing::Test {
protected:
    test::TempDir dir;
    // HTTPS server on the loopback, using a certificate authority the test makes under dir.
    test::HttpsServer server{dir.path()};
    test::SigningKey key;
    // A client that trusts only the test authority, through the test-only constructor.
    std::shared_ptr<platform::CurlHttpClient> http = platform::CurlHttpClient::trusting_only_for_tests(server.ca_file());
    // Bytes served as the package. The tests compare downloads against them.
    const std::string package = "\x7f" "ELF quillmere 0.9.0";

    // Bundles the client, the public key and a timeout, which defaults to kRequestTimeout.
    Source source(std::chrono::milliseconds timeout = kRequestTimeout) {
        return Source{*http, key.public_line(), timeout};
    }
    // The manifest carries a signature over signed_bytes with the trusted comment
    // version:<version>, while the URL always serves package. Passing other bytes therefore gives
    // a package that fails its signature.
    void announce(const std::string& version, const std::string& signed_bytes) {
        const nlohmann::json manifest{{"version", version},
                                      {"notes", "Nouveautés"},
                                      {"url", server.url("/quillmere-" + version)},
                                      {"signature", key.sign(signed_bytes, "version:" + version)}};
        server.serve("/latest.json", 200, manifest.dump());
        server.serve("/quillmere-" + version, 200, package);
    }
    // Creates the work folder if needed, so it can be called more than once.
    fs::path downloads() {
        fs::create_directories(dir / "work");
        return dir / "work";
    }
};

TEST_F(LoopbackUpdates, ANewerVersionIsFoundDownloadedAndVerified) {
    announce("0.9.0", package);
    // The announced version is newer than the running one, so an update is found.
    auto update = check_for_update(source(), server.url("/latest.json"), "0.8.0");
    ASSERT_TRUE(update.ok()) << update.error();
    ASSERT_TRUE(update->has_value());
    EXPECT_EQ((*update)->notes, "Nouveautés");
    auto file = download_verified(source(), **update, downloads());
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(test::file_text(*file), package);
    // The kept file can be read and written only by its owner.
    EXPECT_EQ(fs::status(*file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LoopbackUpdates, TheSameVersionIsNoUpdate) {
    announce("0.8.0", package);
    // The same version as the running one gives an empty optional, not an error.
    auto update = check_for_update(source(), server.url("/latest.json"), "0.8.0");
    ASSERT_TRUE(update.ok()) << update.error();
    EXPECT_FALSE(update->has_value());
}

TEST_F(LoopbackUpdates, APackageThatDoesNotMatchItsSignatureIsDeleted) {
    // The signature covers different bytes than those served.
    announce("0.9.0", package + " et autre chose");
    auto update = check_for_update(source(), server.url("/latest.json"), "0.8.0");
    ASSERT_TRUE(update.ok() && update->has_value());
    EXPECT_EQ(download_verified(source(), **update, downloads()).error(), "signature invalide");
    // The download that failed verification is not left in the folder.
    EXPECT_TRUE(fs::is_empty(downloads()));
}

TEST_F(LoopbackUpdates, AMissingManifestIsAnError) {
    // Nothing is served at this path, and the status code is reported in French.
    EXPECT_EQ(check_for_update(source(), server.url("/latest.json"), "0.8.0").error(),
              "le serveur de mise à jour a répondu 404");
}

TEST_F(LoopbackUpdates, AStalledServerGivesUpAfterTheTimeOut) {
    // The server accepts the request but never answers.
    server.stall("/latest.json");
    const auto start = std::chrono::steady_clock::now();
    // A 1 s timeout, so the test ends well within the 10 s bound checked below.
    auto update = check_for_update(source(1s), server.url("/latest.json"), "0.8.0");
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(update.ok());
    EXPECT_NE(update.error().find("timed out"), std::string::npos) << update.error();
    EXPECT_LT(waited, 10s);
}

TEST_F(LoopbackUpdates, OnlyTheTestAuthorityIsTrustedAndOnlyThroughTheHook) {
    announce("0.9.0", package);
    // A default client with the system's trust, which does not include the test authority.
    platform::CurlHttpClient system_trust;
    auto r = check_for_update(Source{system_trust, key.public_line(), kRequestTimeout}, server.url("/latest.json"),
                              "0.8.0");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
}

TEST_F(LoopbackUpdates, ARedirectToPlainHttpIsNotFollowed) {
    // Redirects to a plain http URL.
    server.serve("/latest.json", 302, "", "Location: http://127.0.0.1:9/latest.json\r\n");
    auto r = check_for_update(source(), server.url("/latest.json"), "0.8.0");
    ASSERT_FALSE(r.ok());
    // The redirect is refused rather than followed, and the error mentions http.
    EXPECT_NE(r.error().find("http"), std::string::npos) << r.error();
}

TEST_F(LoopbackUpdates, ABodyLongerThanAllowedIsRefusedAndNotKept) {
    server.serve("/big", 200, std::string(4096, 'x'));
    platform::HttpRequest request;
    request.url = server.url("/big");
    // The limit is a quarter of the 4096-byte body.
    request.max_bytes = 1024;
    request.save_to = downloads() / "big.pkg";
    auto r = http->get(request);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "réponse trop longue (plus de 1024 octets)");
    // The partly written file is not kept.
    EXPECT_FALSE(fs::exists(request.save_to));
}

// The format is minisign's: what the tool signs, the updater accepts.
TEST(MinisignTool, ItsSignaturesVerifyAndAlteredFilesDoNot) {
    test::TempDir dir;
    const fs::path pub = dir / "minisign.pub", sec = dir / "minisign.key", file = dir / "quillmere-0.9.0";
    std::ofstream(file, std::ios::binary) << "\x7f" "ELF paquet";
    // -W makes a key without a password, so no prompt blocks the test. Paths are quoted for the
    // shell.
    const std::string keygen = "minisign -G -W -p '" + pub.string() + "' -s '" + sec.string() + "' >/dev/null";
    ASSERT_EQ(std::system(keygen.c_str()), 0) << "minisign must be installed (scripts/install-deps.sh)";
    const std::string sign = "minisign -S -s '" + sec.string() + "' -m '" + file.string() +
                             "' -t 'quillmere version:0.9.0' >/dev/null";
    ASSERT_EQ(std::system(sign.c_str()), 0);

    const std::string pub_text = test::file_text(pub);
    // The first line of the public key file is a comment, so parsing starts after the first
    // newline.
    auto key = parse_public_key(pub_text.substr(pub_text.find('\n') + 1));
    ASSERT_TRUE(key.ok()) << key.error();
    // minisign writes the signature beside the file, with .minisig appended.
    auto sig = parse_signature(test::file_text(fs::path(file.string() + ".minisig")));
    ASSERT_TRUE(sig.ok()) << sig.error();
    EXPECT_EQ(sig->trusted_comment, "quillmere version:0.9.0");
    auto digest = file_digest(file);
    ASSERT_TRUE(digest.ok());
    EXPECT_TRUE(verify_digest(*key, *sig, *digest).ok());

    // A single appended byte is enough to break the signature.
    std::ofstream(file, std::ios::binary | std::ios::app) << "!";
    EXPECT_EQ(verify_digest(*key, *sig, *file_digest(file)).error(), "signature invalide");
}

}  // namespace
}  // namespace qm::updater
