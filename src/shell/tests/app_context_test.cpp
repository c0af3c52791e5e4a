/*
 * Checks what build_app_context produces: the identity and package version, the main window's size
 * and limits, the content policy, the updater settings and the opener's address rules. It also
 * checks that run_on_large_stack gives its function a stack of at least 8 MiB and passes its
 * exceptions on. Each test builds its own context, so no test depends on another.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "shell/app_context.hpp"

namespace qm::shell {
namespace {

TEST(AppContext, IdentityWindowAndPolicy) {
    const AppContext ctx = build_app_context();
    EXPECT_EQ(ctx.product_name, "Quillmere");
    EXPECT_EQ(ctx.identifier, "com.norvel.quillmere");
    EXPECT_EQ(ctx.package.version, "0.8.0");
    // The version string is split into its three numeric semver parts: "0.8.0" gives 0, 8 and 0.
    EXPECT_EQ(ctx.package.semver.major, 0);
    EXPECT_EQ(ctx.package.semver.minor, 8);
    EXPECT_EQ(ctx.package.semver.patch, 0);
    EXPECT_EQ(ctx.package.package_name, "quillmere");

    const WindowConfig& w = ctx.main_window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Quillmere");
    EXPECT_EQ(w.width, 1100.0);
    EXPECT_EQ(w.height, 720.0);
    EXPECT_EQ(w.min_width, 820.0);
    EXPECT_EQ(w.min_height, 560.0);
    // Sizes are doubles compared for exact equality, which holds for these whole numbers.
    EXPECT_FALSE(w.centered);

    EXPECT_EQ(ctx.csp,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' "
              "ipc: http://ipc.localhost ws://localhost:1430; object-src 'none'; base-uri 'none'; "
              "frame-ancestors 'none'");
    // The page grant names the main window by its label, so it covers that window only.
    EXPECT_EQ(ctx.grant.window_label, ctx.main_window.label);
}

TEST(AppContext, UpdaterSettingsCarryThePlaceholderKey) {
    const auto updater = build_app_context().plugins.at("updater");
    EXPECT_EQ(updater.at("pubkey"), "TODO_REPLACE_WITH_MINISIGN_PUBLIC_KEY");
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    const std::string endpoint = updater.at("endpoints")[0];
    EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
    EXPECT_TRUE(endpoint.ends_with("/v1/quillmere/updater/latest.json"));
    EXPECT_EQ(updater.at("windows").at("installMode"), "passive");
}

TEST(AppContext, BuiltOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    ASSERT_TRUE(run_on_large_stack([&] {
        pthread_attr_t attr;
        // pthread_getattr_np reads the attributes of the calling thread, so the size measured is
        // that of the thread the function runs on.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    }));
    EXPECT_GE(stack, 8u * 1024 * 1024);
    // A throw inside the function must reach the caller rather than end the program; the cast to
    // void only discards the result.
    EXPECT_THROW((void)run_on_large_stack([] { throw std::runtime_error("boom"); }), std::runtime_error);
}

TEST(AppContext, OpenerAcceptsOnlyItsFourAddressKinds) {
    const PageGrant grant = build_app_context().grant;
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/x", true}, {"http://example.org", true}, {"mailto:a@b.c", true},
        {"tel:+33123", true},            {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"HTTPS://example.org", false},  {"quillmere://app/", false},   {"", false},
    };
    // Only the four schemes, written in lower case, pass; local files, scripts, the program's own
    // scheme and the empty string are refused, and each failing case prints its address.
    for (auto [url, allowed] : cases) EXPECT_EQ(opener_allows(grant, url), allowed) << url;
}

}  // namespace
}  // namespace qm::shell
