#include "tessarovine/app/config.hpp"

namespace tessarovine::app {

shell::AppConfig build_context(shell::AssetTable frontend, bool allow_automation) {
  shell::AppConfig config;
  config.identifier = kIdentifier;
  config.product_name = kProductName;
  config.version = kVersion;
  config.window.label = "main";
  config.window.url = "index.html";
  config.window.title = kProductName;
  config.window.width = 1180;
  config.window.height = 820;
  config.window.min_width = 940;
  config.window.min_height = 620;
  config.content_security_policy = kContentSecurityPolicy;
  config.assets = frontend;
  config.icon_name = kIdentifier;
  config.icon_resource_path = kIconResourcePath;
  config.allow_automation = allow_automation;
  return config;
}

}  // namespace tessarovine::app
