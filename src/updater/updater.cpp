/*
 * Fetches an update manifest and, for a newer version, checks it, then downloads and verifies the
 * package it names. check_for_update applies the URL rule, sends a size-capped GET, parses the
 * manifest and compares versions. It then checks the package URL and the signature text before
 * returning the manifest. download_verified repeats the URL and signature checks, writes the
 * package under a random name in a private directory, and deletes it on any failure after the
 * download.
 */
#include "updater/updater.hpp"

#include <array>
#include <system_error>

#include "common/text.hpp"
#include "crypto/encoding.hpp"
#include "store/paths.hpp"
#include "common/record.hpp"
#include "updater/minisign.hpp"
#include "updater/url_rule.hpp"
#include "updater/version.hpp"

namespace qm::record {
// Maps the four JSON names to Manifest members for record::from_text.
template <>
struct RecordTable<updater::Manifest> {
    static constexpr const char* name = "Manifest";
    static std::span<const Field<updater::Manifest>> fields() {
        using M = updater::Manifest;
        static const std::array<Field<M>, 4> table{
            field<&M::version>("version"),
            field<&M::notes>("notes"),
            field<&M::url>("url"),
            field<&M::signature>("signature"),
        };
        return table;
    }
};
}  // namespace qm::record

namespace qm::updater {

namespace {

// The token "version:" plus the version must stand alone, bounded by a space, a tab or the ends of
// the comment. With version "1.2", "file:x version:1.2" matches, but "version:1.2.3" does not,
// because '.' follows the token.
bool names_version(std::string_view trusted_comment, std::string_view version) {
    const std::string token = "version:" + std::string(version);
    for (std::size_t at = trusted_comment.find(token); at != std::string_view::npos;
         at = trusted_comment.find(token, at + 1)) {
        const std::size_t end = at + token.size();
        const bool starts = at == 0 || trusted_comment[at - 1] == ' ' || trusted_comment[at - 1] == '\t';
        const bool ends = end == trusted_comment.size() || trusted_comment[end] == ' ' || trusted_comment[end] == '\t';
        if (starts && ends) return true;
    }
    return false;
}

struct SignedBy {
    PublicKey key;
    Signature sig;
};

// What can be checked of the signature without the package: it is made with
// our key, and its signed comment names the announced version.
Result<SignedBy, std::string> check_signature_text(const Source& source, const Manifest& m) {
    auto key = parse_public_key(source.pubkey);
    if (!key) return Err(std::move(key).error());
    auto sig = parse_signature(m.signature);
    if (!sig) return Err(std::move(sig).error());
    if (auto s = verify_trusted_comment(*key, *sig); !s) return Err(std::move(s).error());
    // A signature whose trusted comment names another version is refused, even though the
    // signature itself is valid.
    if (!names_version(sig->trusted_comment, m.version))
        return Err_text("la signature ne porte pas la version annoncée " + m.version);
    return SignedBy{*key, std::move(sig).value()};
}

}  // namespace

bool updater_configured(const nlohmann::json& entry) {
    if (!entry.is_object()) return false;
    auto it = entry.find("pubkey");
    if (it == entry.end() || !it->is_string()) return false;
    const auto& key = it->get_ref<const std::string&>();
    // An empty key or the placeholder key counts as not configured.
    return !key.empty() && key != kPubkeyPlaceholder;
}

std::optional<std::string> update_endpoint(std::string_view settings_endpoint, const nlohmann::json& entry) {
    // The settings address wins; the first built-in endpoint is used only when it is blank.
    std::string address(trim_unicode_space(settings_endpoint));
    if (address.empty() && entry.is_object()) {
        auto it = entry.find("endpoints");
        // Only the first element is read, and only if it is a string.
        if (it != entry.end() && it->is_array() && !it->empty() && it->front().is_string())
            address = it->front().get<std::string>();
    }
    // The address must pass the URL rule and the updater must be configured; otherwise there is no
    // address.
    if (!check_update_url(address) || !updater_configured(entry)) return std::nullopt;
    return address;
}

Result<Manifest, std::string> read_manifest(std::string_view text) {
    auto m = record::from_text<Manifest>(text);
    if (!m) return Err_text("manifeste illisible : " + m.error());
    return m;
}

Result<std::optional<Manifest>, std::string> check_for_update(const Source& source, const std::string& endpoint,
                                                              std::string_view current) {
    // The rule is applied again here rather than relying on the caller.
    if (!check_update_url(endpoint)) return Err_text(std::string(kUpdateUrlRefusedText));
    platform::HttpRequest request;
    request.url = endpoint;
    request.accept = "application/json";
    request.timeout = source.timeout;
    request.max_bytes = kMaxManifestBytes;
    auto response = source.http.get(request);
    if (!response) return Err(std::move(response).error());
    // Only status 200 is accepted for the manifest.
    if (response->status != 200)
        return Err_text("le serveur de mise à jour a répondu " + std::to_string(response->status));
    auto manifest = read_manifest(response->body);
    if (!manifest) return Err(std::move(manifest).error());
    if (!parse_version(manifest->version)) return Err_text("version annoncée illisible : " + manifest->version);
    // A version that is not newer ends the check before the package address or the signature is
    // looked at.
    if (!is_newer(manifest->version, current)) return std::optional<Manifest>();
    if (!check_update_url(manifest->url)) return Err_text("adresse du paquet refusée : " + manifest->url);
    if (auto s = check_signature_text(source, *manifest); !s) return Err(std::move(s).error());
    return std::optional<Manifest>(std::move(manifest).value());
}

Result<std::filesystem::path, std::string> download_verified(const Source& source, const Manifest& update,
                                                             const std::filesystem::path& dir) {
    // The address and signature checks are repeated, so this function does not depend on an
    // earlier check_for_update.
    if (!check_update_url(update.url)) return Err_text("adresse du paquet refusée : " + update.url);
    auto signer = check_signature_text(source, update);
    if (!signer) return Err(std::move(signer).error());
    if (auto s = store::ensure_private_dir(dir); !s) return Err(std::move(s).error());

    platform::HttpRequest request;
    request.url = update.url;
    request.accept = "application/octet-stream";
    request.timeout = source.timeout;
    request.max_bytes = kMaxPackageBytes;
    // The random name keeps separate downloads in the same directory apart.
    request.save_to = dir / ("update-" + crypto::random_hex(8) + ".pkg");
    auto response = source.http.get(request);
    if (!response) return Err(std::move(response).error());
    std::error_code ec;
    // Deletes the partial or unverified file before returning the error; the removal error is
    // ignored.
    auto discard = [&](std::string why) -> Result<std::filesystem::path, std::string> {
        std::filesystem::remove(request.save_to, ec);
        return Err(std::move(why));
    };
    // Any 2xx status is accepted for the package, unlike the manifest, which needs exactly 200.
    if (response->status < 200 || response->status > 299)
        return discard("Download request failed with status: " + std::to_string(response->status));
    auto digest = file_digest(request.save_to);
    if (!digest) return discard(std::move(digest).error());
    if (auto s = verify_digest(signer->key, signer->sig, *digest); !s) return discard(std::move(s).error());
    // The path is returned only after both signatures have been checked against the file's digest.
    return request.save_to;
}

}  // namespace qm::updater
