// The update facility's readers: the manifest a server answers, the
// signature it carries, versions and addresses. A manifest that survives the
// whole check goes on to the download, served here from memory.
#include "fuzz_common.hpp"
#include "support/update_signing.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"
#include "updater/url_rule.hpp"
#include "updater/version.hpp"

using namespace qm;

namespace {

// Used both as the configured endpoint and as the address where FakeHttp serves the fuzz input as
// the manifest.
constexpr const char* kManifestUrl = "https://updates.example/latest.json";

// Built once from the same seed used by make_seeds, so seeded signatures verify against pubkey.
const test::SigningKey& signer() {
    static const test::SigningKey key(fuzz::signing_seed());
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    const std::string pubkey = signer().public_line();

    // Any version that parses must compare equal to itself.
    if (auto v = updater::parse_version(text)) {
        if (updater::compare_versions(*v, *v) != 0) fuzz::broken("a version is not equal to itself");
        (void)updater::is_newer(text, "0.8.0");
    }
    (void)updater::check_update_url(text);
    (void)updater::update_endpoint(text, nlohmann::json{{"pubkey", pubkey}, {"endpoints", {kManifestUrl}}});
    (void)updater::parse_public_key(text);

    // A signature parsed from the input is checked against the real public key, with an all-zero
    // digest.
    if (auto sig = updater::parse_signature(text)) {
        auto key = updater::parse_public_key(pubkey).value();
        (void)updater::verify_trusted_comment(key, *sig);
        std::array<std::uint8_t, 64> digest{};
        (void)updater::verify_digest(key, *sig, digest);
    }

    test::FakeHttp http;
    http.serve(kManifestUrl, 200, std::string(text));
    const updater::Source source{http, pubkey, std::chrono::milliseconds(100)};
    // Stops on an error or an empty result. Only a manifest that passes every check goes on to the
    // download.
    auto update = updater::check_for_update(source, kManifestUrl, "0.8.0");
    if (!update || !update->has_value()) return 0;
    const updater::Manifest& m = **update;
    // The package is served at the address the manifest names.
    http.serve(m.url, 200, "\x7f" "ELF fuzz package");
    const std::filesystem::path dir = fuzz::fresh_folder("update");
    auto file = updater::download_verified(source, m, dir);
    // A saved file must sit directly inside the fresh folder.
    if (file && file->parent_path() != dir) fuzz::broken("the package was saved outside its folder");
    return 0;
}
