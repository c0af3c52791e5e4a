/*
 * Builds the program's fixed configuration in memory and offers helpers that read or use it.
 * build_app_context fills every field from constants and from the embedded asset and script-hash
 * tables. document_policy later joins the stored policy with those hashes when documents are
 * served. run_on_large_stack runs a callback on a joined thread with a bigger stack and carries
 * any exception back to the caller. opener_allows matches an address against the grant's opener
 * patterns.
 */
#include "shell/app_context.hpp"

#include <pthread.h>

#include <exception>
#include <memory>

#include "updater/updater.hpp"

namespace qm::shell {

namespace {

constexpr std::string_view kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost ws://localhost:1430; object-src 'none'; "
    "base-uri 'none'; frame-ancestors 'none'";

constexpr std::size_t kLargeStack = 8u * 1024u * 1024u;

}  // namespace

std::string AppContext::document_policy() const {
    // The policy has no script-src of its own, so it inherits default-src;
    // the hashes widen that inherited list rather than replace it.
    std::string policy = csp;
    // With no embedded hashes nothing is appended and scripts stay under default-src alone;
    // otherwise each hash follows after one space, so two hashes give "; script-src 'self'
    // 'sha256-a' 'sha256-b'".
    if (!script_hashes.empty()) {
        policy += "; script-src 'self'";
        for (const auto& h : script_hashes) policy += " " + h;
    }
    return policy;
}

AppContext build_app_context() {
    AppContext ctx;
    ctx.product_name = "Quillmere";
    ctx.identifier = "com.norvel.quillmere";
    ctx.main_window = WindowConfig{
        .label = "main",
        .url = "index.html",
        .title = "Quillmere",
        .width = 1100.0,
        .height = 720.0,
        .min_width = 820.0,
        .min_height = 560.0,
        .centered = false,
        .resizable = true,
        .visible = true,
        .decorated = true,
    };
    ctx.csp = std::string(kPolicy);
    ctx.icons = {{"icons/32x32.png"}, {"icons/128x128.png"}, {"icons/128x128@2x.png"},
                 {"icons/icon.icns"}, {"icons/icon.ico"}};
    ctx.plugins = {
        {"updater",
         {{"endpoints", {"https://updates.norvel.example/v1/quillmere/updater/latest.json"}},
          {"pubkey", std::string(updater::kPubkeyPlaceholder)},
          {"windows", {{"installMode", "passive"}}}}},
    };
    ctx.package = PackageInfo{
        .name = "Quillmere",
        .version = std::string(kVersion),
        .semver = {0, 8, 0},
        .description = "Quillmere : protection de fichiers et dossiers par chiffrement",
        .package_name = "quillmere",
        .authors = {"Norvel"},
    };
    ctx.assets = embedded_assets();
    // Each hash view is copied into an owned string so that document_policy can join them later.
    for (auto h : embedded_script_hashes()) ctx.script_hashes.emplace_back(h);
    ctx.grant = PageGrant{
        .window_label = "main",
        .origin = "quillmere://app",
        .shell_calls = {"version", "listen", "unlisten"},
        .opener_scopes = {"mailto:*", "tel:*", "http://*", "https://*"},
    };
    return ctx;
}

Status run_on_large_stack(const std::function<void()>& fn) {
    // Job carries the callback in and any exception out; it lives on the caller's stack, which
    // stays valid because the caller joins the thread before returning.
    struct Job {
        const std::function<void()>* fn;
        std::exception_ptr error;
    } job{&fn, nullptr};
    auto body = [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        try {
            (*j->fn)();
        } catch (...) {
            // An exception cannot leave the thread's C entry function, so it is captured here and
            // rethrown on the calling thread after the join.
            j->error = std::current_exception();
        }
        return nullptr;
    };
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return Err_text("unable to create thread with 8MiB stack");
    pthread_t thread;
    // The && short-circuits, so no thread is created when the stack size is refused; the
    // attributes are destroyed on both paths, which does not affect a thread already created.
    bool started = pthread_attr_setstacksize(&attr, kLargeStack) == 0 &&
                   pthread_create(&thread, &attr, body, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return Err_text("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
    return {};
}

bool opener_allows(const PageGrant& grant, std::string_view url) {
    for (std::string_view pattern : grant.opener_scopes) {
        auto star = pattern.find('*');
        if (star == std::string_view::npos) {
            if (url == pattern) return true;
        } else if (star == pattern.size() - 1 && url.substr(0, star) == pattern.substr(0, star)) {
            return true;
        }
    }
    return false;
}

}  // namespace qm::shell
