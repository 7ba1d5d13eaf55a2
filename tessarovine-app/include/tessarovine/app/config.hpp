#pragma once
// The program's configuration, compiled in: name, version, identifier, the one window, the
// page's content security policy, the window icon and the embedded front end.

#include <string_view>

#include "tessarovine/shell/app.hpp"
#include "tessarovine/version.hpp"

namespace tessarovine::app {

inline constexpr std::string_view kProductName = "Tessarovine";
inline constexpr std::string_view kVersion = tessarovine::kVersion;
inline constexpr std::string_view kIdentifier = "com.tessarovine.app";

// The policy the page runs under. It names both forms of the command channel and of the report
// scheme (this webview reaches custom schemes as report://localhost, others as
// http://report.localhost).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self' ipc: http://ipc.localhost; "
    "frame-src http://report.localhost report://localhost; object-src 'none'; "
    "base-uri 'self'; frame-ancestors 'none'; form-action 'none'";

// Where the icon bundle compiled into the executable keeps the window icon.
inline constexpr std::string_view kIconResourcePath = "/com/tessarovine/app/icons";

// The application context: the configuration above with the embedded front end. With
// `allow_automation` WebKitWebDriver may drive the window.
[[nodiscard]] shell::AppConfig build_context(shell::AssetTable frontend, bool allow_automation);

}  // namespace tessarovine::app
