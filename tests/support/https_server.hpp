#pragma once
// A small HTTPS server on 127.0.0.1 for tests, with a certificate authority
// made when it starts: only a client told to trust `ca_file()` accepts it.
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qm::test {

class HttpsServer {
public:
    // The authority's certificate is written to `dir`/"test-ca.pem".
    explicit HttpsServer(const std::filesystem::path& dir);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::string url(std::string_view path) const;  // "https://127.0.0.1:<port><path>"
    const std::filesystem::path& ca_file() const { return ca_file_; }

    // Answers GET `path`; any other path gets 404.
    void serve(const std::string& path, int status, std::string body, std::string headers = {});
    // Takes the request for `path` and never answers until the server stops.
    void stall(const std::string& path);

private:
    struct Route {
        int status = 404;
        std::string body;
        std::string headers;
        bool stall = false;
    };
    void accept_loop();
    void handle(int fd);

    std::filesystem::path ca_file_;
    void* ctx_ = nullptr;  // SSL_CTX
    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable stopped_cv_;
    bool stopping_ = false;
    std::map<std::string, Route> routes_;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

}  // namespace qm::test
