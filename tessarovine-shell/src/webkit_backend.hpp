#pragma once
// The WebKitGTK 6 / GTK 4 backend: every call into WebKit and GTK lives in webkit_backend.cpp.

#include <expected>
#include <memory>

#include "app_core.hpp"
#include "tessarovine/shell/error.hpp"

struct _GtkFileFilter;

namespace tessarovine::shell {

// Gives up the reference to a GObject that its holder owns.
struct GObjectUnref {
  void operator()(void* object) const;
};

// A GTK file chooser filter, with the one reference its holder owns.
using FileChooserFilter = std::unique_ptr<_GtkFileFilter, GObjectUnref>;

// The file chooser's filter for `filter`. A "*.{extension}" pattern becomes GTK's suffix rule,
// which ignores letter case as the Windows dialog does (GTK's own patterns do not); "*" and "*.*"
// let every file through.
[[nodiscard]] FileChooserFilter new_file_chooser_filter(const FileFilter& filter);

// The window, webview, page channel, schemes and drop target for `core`. Failure: no display,
// or the webview cannot be made.
[[nodiscard]] std::expected<std::unique_ptr<Backend>, ShellError> make_webkit_backend(
    AppCore& core);

}  // namespace tessarovine::shell
