#pragma once
// HTTPS through libcurl: https only (redirects included), the system's
// certificate authorities, the request's time-out and size limit.
#include <filesystem>
#include <memory>

#include "platform/http.hpp"

namespace qm::platform {

class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient();
    // Tests only: trusts the certificate authority in `ca_file` (made by the
    // test) in place of the system's.
    static std::shared_ptr<CurlHttpClient> trusting_only_for_tests(std::filesystem::path ca_file);

    Result<HttpResponse, std::string> get(const HttpRequest& request) override;

private:
    std::filesystem::path ca_file_;
};

}  // namespace qm::platform
