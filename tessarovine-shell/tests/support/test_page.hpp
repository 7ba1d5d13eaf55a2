#pragma once
// The small page under tests/data/page, embedded into the test executable at build time.

#include "tessarovine/shell/app.hpp"

namespace tessarovine::shell::testing {

AssetTable page_assets();

// A configuration serving the test page.
inline AppConfig test_config() {
  AppConfig config;
  config.identifier = "com.example.shell-test";
  config.product_name = "Shell Test";
  config.version = "1.0.0";
  config.window.title = "Shell Test";
  config.content_security_policy = "default-src 'self'; script-src 'self'";
  config.assets = page_assets();
  return config;
}

}  // namespace tessarovine::shell::testing
