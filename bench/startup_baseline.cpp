// The baseline of the start-up benchmark: the least a WebKitGTK 6 program does to show a static
// page in a window of the program's size, with the automation hooks WebKitWebDriver needs.
// With --startup-marks=FILE it marks the same steps as the program, in the same form.

#include <webkit/webkit.h>

#include <cstdio>
#include <cstring>

namespace {

// The script only marks, as the program's page does, the frame after the first one that shows
// the page: it starts once that first frame has been composited.
constexpr const char* kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Baseline</title>"
    "</head><body><h1>Baseline</h1><p>A static page.</p><script>requestAnimationFrame(() => "
    "requestAnimationFrame(() => performance.mark(\"page:painted\")));</script></body></html>";
constexpr const char* kMarksOption = "--startup-marks=";

WebKitWebView* view = nullptr;
GMainLoop* loop = nullptr;
FILE* marks = nullptr;

void mark(const char* name) {
  if (marks == nullptr) return;
  std::fprintf(marks, "%s %lld\n", name, static_cast<long long>(g_get_real_time()));
  std::fflush(marks);
}

WebKitWebView* hand_out_view(WebKitAutomationSession*, gpointer) { return view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_out_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kMarksOption, std::strlen(kMarksOption)) == 0) {
      marks = std::fopen(argv[i] + std::strlen(kMarksOption), "w");
    }
  }
  mark("main");
  if (!gtk_init_check()) return 101;
  mark("gtk-ready");
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "is-controlled-by-automation", TRUE, nullptr));
  mark("view-created");
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 1180, 820);
  gtk_window_set_child(window, GTK_WIDGET(view));
  loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_window_destroy), window);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  webkit_web_view_load_html(view, kPage, "about:blank");
  mark("page-requested");
  gtk_window_present(window);
  mark("window-presented");
  g_main_loop_run(loop);
  return 0;
}
