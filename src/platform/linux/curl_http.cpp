/*
 * Performs one HTTPS GET with libcurl and sends the body either into memory or into a newly
 * created file, through a single write callback. A Sink enforces the size limit. get maps the
 * sink's flags, the curl code and the file flush into one error text. On any failure a file being
 * written is closed and removed.
 */
#include "platform/linux/curl_http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include "common/os_error.hpp"

namespace qm::platform {

namespace {

constexpr long kMaxRedirects = 5;

// curl_global_init is not thread-safe and must precede any easy handle, so it runs once per
// process, from the first client's constructor.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::size_t max_bytes = 0;
    std::size_t received = 0;
    bool too_long = false;
    int fd = -1;  // the body goes here when open, else into `body`
    bool write_failed = false;
    std::string body;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const std::size_t n = size * count;
    // Written as a subtraction because received never exceeds max_bytes, while received + n could
    // wrap. E.g. max 10, received 8, n 3: 3 > 2, so the request fails.
    if (n > sink.max_bytes - sink.received) {
        sink.too_long = true;
        return 0;  // curl then stops with a write error
    }
    sink.received += n;
    if (sink.fd < 0) {
        sink.body.append(data, n);
        return n;
    }
    // write may take only part of the bytes; the loop retries after EINTR and treats any other
    // error, or a zero-byte write, as failure.
    for (std::size_t done = 0; done < n;) {
        const ssize_t w = ::write(sink.fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            sink.write_failed = true;
            return 0;
        }
        done += static_cast<std::size_t>(w);
    }
    return n;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

CurlHttpClient::CurlHttpClient() { global_init(); }

std::shared_ptr<CurlHttpClient> CurlHttpClient::trusting_only_for_tests(std::filesystem::path ca_file) {
    auto client = std::make_shared<CurlHttpClient>();
    client->ca_file_ = std::move(ca_file);
    return client;
}

Result<HttpResponse, std::string> CurlHttpClient::get(const HttpRequest& request) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return Err_text("requête impossible : libcurl n'a pas démarré");
    Sink sink;
    sink.max_bytes = request.max_bytes;
    const bool to_file = !request.save_to.empty();
    if (to_file) {
        // O_EXCL refuses an existing file and O_NOFOLLOW a symbolic link; mode 0600 leaves the
        // file to its owner only.
        sink.fd = ::open(request.save_to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (sink.fd < 0) return Err_text("fichier de téléchargement impossible : " + os_error_text(errno));
    }
    // Every failure after the file exists goes through here, so a partial download is never left
    // behind.
    auto fail = [&](std::string why) -> Result<HttpResponse, std::string> {
        if (sink.fd >= 0) ::close(sink.fd);
        sink.fd = -1;
        if (to_file) {
            std::error_code ec;
            std::filesystem::remove(request.save_to, ec);
        }
        return Err(std::move(why));
    };

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    if (!request.accept.empty())
        headers.reset(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
    // libcurl reads the error buffer and the header list during curl_easy_perform, so both live
    // until get returns.
    char error[CURL_ERROR_SIZE] = {};
    const long timeout_ms = static_cast<long>(request.timeout.count());
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // Only https is allowed, both for the first URL and for each redirect, and at most five
    // redirects are followed.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Keeps libcurl from using signals for its time-outs, as requests may run on several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Quillmere/" QM_VERSION);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    if (to_file) {
        // A large package may take longer than the time-out, but never stall for it.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // The transfer fails when it stays under 1 byte per second for the time-out in whole
        // seconds, at least one: 20000 ms gives 20 s, 500 ms gives 1 s.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, timeout_ms / 1000));
    } else {
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
    }
    if (!ca_file_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());

    const CURLcode rc = curl_easy_perform(c);
    // The sink's flags are checked before the curl code, because a refused write shows up there
    // only as a generic write error.
    if (sink.too_long) return fail("réponse trop longue (plus de " + std::to_string(request.max_bytes) + " octets)");
    if (sink.write_failed) return fail("écriture du téléchargement impossible");
    if (rc != CURLE_OK) return fail(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
    HttpResponse response;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    if (to_file) {
        // The file is flushed to disk before success is reported; a failed flush or close removes
        // it.
        const bool synced = ::fsync(sink.fd) == 0;
        const bool closed = ::close(sink.fd) == 0;
        sink.fd = -1;
        if (!synced || !closed) return fail("écriture du téléchargement impossible");
    }
    response.body = std::move(sink.body);
    return response;
}

}  // namespace qm::platform
