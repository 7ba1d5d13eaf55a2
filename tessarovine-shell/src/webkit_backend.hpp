#pragma once
// The WebKitGTK 6 / GTK 4 backend: every call into WebKit and GTK lives in webkit_backend.cpp.

#include <expected>
#include <memory>

#include "app_core.hpp"
#include "tessarovine/shell/error.hpp"

namespace tessarovine::shell {

// The window, webview, page channel, schemes and drop target for `core`. Failure: no display,
// or the webview cannot be made.
[[nodiscard]] std::expected<std::unique_ptr<Backend>, ShellError> make_webkit_backend(
    AppCore& core);

}  // namespace tessarovine::shell
