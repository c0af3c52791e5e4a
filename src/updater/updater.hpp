#pragma once
// The update facility: which address is asked, the signed manifest found
// there, and the download of the announced package, verified before anything
// of it is used.
//
// Manifest (JSON): {"version": "0.9.0", "notes": "...", "url": "https://...",
// "signature": "<the package's .minisig file>"}; other keys are ignored. The
// signature's trusted comment must name the announced version as the token
// "version:<version>", so that an older signed package cannot be announced
// as a newer one.
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/http.hpp"

namespace qm::updater {

inline constexpr std::string_view kPubkeyPlaceholder = "TODO_REPLACE_WITH_MINISIGN_PUBLIC_KEY";
inline constexpr std::chrono::milliseconds kRequestTimeout{20'000};
inline constexpr std::size_t kMaxManifestBytes = 1u << 20;
inline constexpr std::size_t kMaxPackageBytes = 512u << 20;

// The "updater" entry of the built-in configuration carries a real key: its
// "pubkey" is a non-empty text other than the placeholder.
bool updater_configured(const nlohmann::json& entry);

// The trimmed address of the settings, else the entry's first endpoint;
// none unless that address passes check_update_url and updates are configured.
std::optional<std::string> update_endpoint(std::string_view settings_endpoint, const nlohmann::json& entry);

struct Manifest {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    std::string signature;
};

Result<Manifest, std::string> read_manifest(std::string_view text);

struct Source {
    platform::HttpClient& http;
    std::string pubkey;  // base64 line of the minisign public key
    std::chrono::milliseconds timeout = kRequestTimeout;
};

// Fetches the manifest at `endpoint`: none when it announces nothing newer
// than `current`, else the manifest (whose signature's key and trusted
// comment are already checked), else an error text.
Result<std::optional<Manifest>, std::string> check_for_update(const Source& source, const std::string& endpoint,
                                                              std::string_view current);

// Downloads the announced package into a new file of `dir` and verifies its
// signature. The file is deleted on every failure; on success the caller
// owns it.
Result<std::filesystem::path, std::string> download_verified(const Source& source, const Manifest& update,
                                                             const std::filesystem::path& dir);

}  // namespace qm::updater
