#include "support/https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace qm::test {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// Any failed set-up step throws, so the constructor fails before the acceptor thread is started.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test HTTPS server: ") + what);
}

// Giving the context both issuer and subject lets value strings such as "hash" for the key
// identifier be computed; no configuration database is used.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// With no issuer the certificate signs itself with its own key, which is how the authority is
// made. Validity runs from an hour before now to a day after. The version value 2 means X.509 v3,
// which the extensions need.
Cert make_cert(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (ca) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // The leaf names both the address and the host name, so a client reaching it by either one
        // matches.
        add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signature");
    return cert;
}

// Gives reason phrases only for the statuses listed; any other status gets a generic word.
const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 302: return "Found";
        case 404: return "Not Found";
        default: return "Status";
    }
}

}  // namespace

HttpsServer::HttpsServer(const std::filesystem::path& dir) : ca_file_(dir / "test-ca.pem") {
    Key ca_key(EVP_EC_gen("P-256"));
    Key server_key(EVP_EC_gen("P-256"));
    check(ca_key && server_key, "keys");
    Cert ca = make_cert("Quillmere test CA", ca_key.get(), nullptr, nullptr, 1, true);
    Cert server = make_cert("127.0.0.1", server_key.get(), ca.get(), ca_key.get(), 2, false);

    FILE* out = std::fopen(ca_file_.c_str(), "w");
    check(out && PEM_write_X509(out, ca.get()) == 1, "CA file");
    std::fclose(out);

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    check(ctx != nullptr, "context");
    check(SSL_CTX_use_certificate(ctx, server.get()) == 1 && SSL_CTX_use_PrivateKey(ctx, server_key.get()) == 1,
          "certificate");
    ctx_ = ctx;

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(listener_ >= 0, "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which is read back with getsockname into port_.
    addr.sin_port = 0;
    check(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
    check(::listen(listener_, 16) == 0, "listen");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once listener_ and ctx_ are set, because the thread uses both.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The flag is set under the mutex so a stalled worker's wait cannot miss the notify. The acceptor
// sees it within one 50 ms poll. Every worker is joined before the listener and the context it
// uses are freed.
HttpsServer::~HttpsServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_cv_.notify_all();
    acceptor_.join();
    for (auto& w : workers_) w.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string HttpsServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpsServer::serve(const std::string& path, int status, std::string body, std::string headers) {
    std::lock_guard lock(mutex_);
    routes_[path] = Route{status, std::move(body), std::move(headers), false};
}

void HttpsServer::stall(const std::string& path) {
    std::lock_guard lock(mutex_);
    routes_[path] = Route{0, {}, {}, true};
}

void HttpsServer::accept_loop() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        pollfd p{listener_, POLLIN, 0};
        // The 50 ms timeout bounds how long the loop takes to notice stopping_.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        // Appended under the mutex; the destructor joins workers only after the acceptor has
        // returned, so the vector no longer grows then.
        workers_.emplace_back([this, fd] { handle(fd); });
    }
}

void HttpsServer::handle(int fd) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    std::string request;
    if (SSL_accept(ssl) == 1) {
        char buf[4096];
        // Reads until the blank line that ends the head; any body is left unread. A failed
        // handshake or a closed stream leaves the request short or empty.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
    }
    // The path is the text between the first two spaces of the request line: "GET /a.txt HTTP/1.1"
    // gives "/a.txt". Without two spaces it is empty.
    const auto start = request.find(' ');
    const auto end = start == std::string::npos ? start : request.find(' ', start + 1);
    const std::string path = end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);
    // A default Route answers 404 with an empty body.
    Route route;
    {
        std::unique_lock lock(mutex_);
        if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
        // The wait releases the mutex, so other requests and serve calls go on while this one is
        // held until the server stops.
        if (route.stall) stopped_cv_.wait(lock, [this] { return stopping_; });
    }
    // A stalled request or one whose handshake or read failed gets no reply; its connection is
    // just closed.
    if (!route.stall && !request.empty()) {
        const std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + reason(route.status) +
                                 "\r\nContent-Length: " + std::to_string(route.body.size()) +
                                 "\r\nConnection: close\r\n" + route.headers + "\r\n";
        const std::string reply = head + route.body;
        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
}

}  // namespace qm::test
