/*
 * Checks the fixed application context that build_context returns. It covers the identity, the
 * main window's size and its limits, and the automation flag, which comes from the second
 * argument. It also checks the exact content-security-policy text and that this policy lets the
 * report host's URL into a frame.
 */
#include <gtest/gtest.h>

#include "tessarovine/app/config.hpp"
#include "tessarovine/app/report_host.hpp"
#include "tessarovine/version.hpp"

namespace tessarovine::app {
namespace {

TEST(AppConfig, WindowAndIdentityAreTheProgramsOwn) {
  // An empty first argument and false give the defaults that every field below is compared with;
  // the last check shows that only the second argument changes allow_automation.
  const auto config = build_context({}, false);
  EXPECT_EQ(config.identifier, "com.tessarovine.app");
  EXPECT_EQ(config.product_name, "Tessarovine");
  EXPECT_EQ(config.version, tessarovine::kVersion);
  EXPECT_EQ(config.window.label, "main");
  EXPECT_EQ(config.window.url, "index.html");
  EXPECT_EQ(config.window.title, "Tessarovine");
  EXPECT_EQ(config.window.width, 1180);
  EXPECT_EQ(config.window.height, 820);
  EXPECT_EQ(config.window.min_width, 940);
  EXPECT_EQ(config.window.min_height, 620);
  EXPECT_EQ(config.icon_name, "com.tessarovine.app");
  EXPECT_FALSE(config.allow_automation);
  EXPECT_TRUE(build_context({}, true).allow_automation);
}

TEST(AppConfig, PoliciesAreExactTexts) {
  EXPECT_EQ(build_context({}, false).content_security_policy, kContentSecurityPolicy);
  // The length is pinned apart from the full text, so a changed policy also fails with a plain
  // size difference.
  EXPECT_EQ(kContentSecurityPolicy.size(), 290u);
  EXPECT_EQ(kContentSecurityPolicy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
            "'self' data:; font-src 'self'; connect-src 'self' ipc: http://ipc.localhost; "
            "frame-src http://report.localhost report://localhost; object-src 'none'; base-uri "
            "'self'; frame-ancestors 'none'; form-action 'none'");
  EXPECT_EQ(kReportPolicy.size(), 160u);
  // The report URL of this platform is one the page's policy lets into a frame.
  EXPECT_EQ(report_url(1), "report://localhost/r/1");
  // The search includes the closing semicolon, so the frame-src directive must end exactly after
  // the two report origins for the URL produced above to be framable.
  EXPECT_NE(kContentSecurityPolicy.find("frame-src http://report.localhost report://localhost;"),
            std::string_view::npos);
}

}  // namespace
}  // namespace tessarovine::app
