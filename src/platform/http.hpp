#pragma once
// HTTPS requests. The Linux implementation (linux/curl_http) speaks HTTPS
// only and trusts the system's certificate authorities; tests use fakes or
// trust a certificate authority of their own.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace qm::platform {

struct HttpRequest {
    std::string url;
    std::string accept;  // the Accept header
    // An in-memory answer must arrive whole within this time; a body saved
    // to a file may take longer, but neither the connection nor any stall of
    // the transfer may last longer.
    std::chrono::milliseconds timeout{20'000};
    std::size_t max_bytes = 1u << 20;  // a longer body fails the request
    // Empty: the body is kept in memory. Otherwise a new file (never an
    // existing one) that receives the body; removed again when the request fails.
    std::filesystem::path save_to;
};

struct HttpResponse {
    long status = 0;
    std::string body;  // empty when saved to a file
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Any HTTP status is an answer; an error is a text for what kept the
    // answer from arriving (network, certificate, time-out, size).
    virtual Result<HttpResponse, std::string> get(const HttpRequest& request) = 0;
};

}  // namespace qm::platform
