#pragma once
// Update keys and signatures made at test time, in the minisign format the
// updater verifies, and a scripted HTTPS stand-in.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.hpp"

namespace qm::test {

class SigningKey {
public:
    SigningKey();  // a fresh Ed25519 key pair and key id
    // The same pair and key id every time for one seed.
    explicit SigningKey(const std::array<std::uint8_t, 32>& seed);
    // The base64 line of the public key file.
    std::string public_line() const;
    // The .minisig text of `bytes`, pre-hashed with BLAKE2b-512.
    std::string sign(std::string_view bytes, std::string_view trusted_comment) const;

private:
    std::array<std::uint8_t, 8> id_{};
    std::array<std::uint8_t, 32> pk_{};
    std::array<std::uint8_t, 64> sk_{};
};

// Answers GET requests from a table of address -> (status, body) or failure
// text, the last given for an address; any other address fails as an
// unreachable host. Bodies for `save_to` are written as
// the real client writes them.
class FakeHttp final : public platform::HttpClient {
public:
    void serve(std::string url, long status, std::string body);
    void fail(std::string url, std::string text);
    Result<platform::HttpResponse, std::string> get(const platform::HttpRequest& request) override;
    std::vector<platform::HttpRequest> requests() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<long, std::string>> answers_;
    std::map<std::string, std::string> failures_;
    std::vector<platform::HttpRequest> requests_;
};

}  // namespace qm::test
