// Every WebKitGTK and GTK quirk of the shell, in one place:
// - the window belongs to a GtkApplication (not unique: every launch is its own process) named
//   by the identifier, which is also the program name, so WM_CLASS matches the desktop entry;
// - commands arrive through a script-message handler with replies; the reply object is kept
//   and answered later on the main loop with the reply's JSON text as a string, which the page
//   parses (a value built from the JSON reaches the page with its members in no fixed order);
// - work for the main loop goes through a queue that drops, and frees, what is posted once the
//   loop has ended;
// - events call one fixed function body with the event name and the payload as string
//   arguments, so the payload is parsed as data in the page;
// - custom schemes are registered secure and CORS-enabled, so the page's module script loads;
// - at a drop target's "enter" its value is still empty: the paths come with notify::value;
//   GTK sends "leave" after "drop", which ends a drag here, so that leave is not reported;
// - the open-file dialog is GtkFileChooserNative (GTK 4.8 has no GtkFileDialog); its patterns
//   are case-sensitive, its suffixes are not, and a suffix is given without its dot; it has no
//   call to raise it: without a portal its window is a toplevel transient for ours, found as such;
// - WebKitWebDriver needs automation allowed, the view created with is-controlled-by-automation
//   and handed out by the session's create-web-view, and the window closed on the view's "close";
// - the webview's own context menu offers browser navigation (Back, Reload, ...), which would
//   throw the page's state away: only the editing items are kept;
// - Ctrl+Q and Ctrl+W close the window, taken in the capture phase before the page sees them;
// - the web process starts with the view's first load, so the page is asked for as soon as the
//   view exists (setting the hardware-acceleration policy instead makes WebDriver's snapshots
//   hang);
// - without a GPU, WebKit's GPU rasteriser runs on a software OpenGL: the page is rasterised on
//   the CPU instead.

#include "webkit_backend.hpp"

#include <webkit/webkit.h>

#include <fmt/format.h>

#include <filesystem>
#include <utility>

#include "bridge.hpp"
#include "main_loop_queue.hpp"

namespace tessarovine::shell {

namespace {

template <class T>
std::shared_ptr<T> keep(T* object) {
  g_object_ref(object);
  return std::shared_ptr<T>(object, [](T* o) { g_object_unref(o); });
}

std::vector<std::filesystem::path> file_list_paths(const GValue* value) {
  std::vector<std::filesystem::path> paths;
  if (value == nullptr || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return paths;
  auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
  if (list == nullptr) return paths;
  GSList* files = gdk_file_list_get_files(list);
  for (GSList* item = files; item != nullptr; item = item->next) {
    if (char* path = g_file_get_path(G_FILE(item->data))) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_slist_free(files);
  return paths;
}

// The context-menu items the page keeps: editing, never navigation.
bool kept_in_context_menu(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    default:
      return false;
  }
}

// Takes out every item but the editing ones, and the separators that would then lead, trail or
// stand doubled.
void keep_editing_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> dropped;
  bool kept_any = false;
  WebKitContextMenuItem* separator = nullptr;  // kept only when a kept item follows it
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    if (webkit_context_menu_item_is_separator(entry)) {
      if (!kept_any || separator != nullptr) {
        dropped.push_back(entry);
      } else {
        separator = entry;
      }
    } else if (kept_in_context_menu(webkit_context_menu_item_get_stock_action(entry))) {
      kept_any = true;
      separator = nullptr;
    } else {
      dropped.push_back(entry);
    }
  }
  if (separator != nullptr) dropped.push_back(separator);
  for (auto* entry : dropped) webkit_context_menu_remove(menu, entry);
}

// Whether the machine has a GPU that the web process can render with: a DRM render node.
bool has_gpu_render_node() {
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) {
      webkit_uri_scheme_response_set_content_type(reply, value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

class WebKitBackend final : public Backend {
 public:
  explicit WebKitBackend(AppCore& core) : core_(core) {}

  // Runs on the main thread after the blocking pool has been joined, so no other thread of the
  // application posts any more.
  ~WebKitBackend() override {
    // A dialog still open takes its callback with it: the call it would have answered is then
    // rejected as unanswered, and that answer is dropped with the rest.
    if (GtkFileChooserNative* dialog = std::exchange(dialog_, nullptr)) {
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
      g_object_unref(dialog);
    }
    queue_->discard();
    if (window_ != nullptr) gtk_window_destroy(window_);
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (content_ != nullptr) g_object_unref(content_);
    if (context_ != nullptr) g_object_unref(context_);
    if (application_ != nullptr) g_object_unref(application_);
  }

  // The steps of making the application, in the order they must run.
  std::expected<void, ShellError> init() {
    name_the_program();
    if (auto opened = open_display(); !opened) return opened;
    core_.config().marks("gtk-ready");
    add_icon_resources();
    make_web_context();
    make_content_manager();
    if (auto made = make_view(); !made) return made;
    core_.config().marks("view-created");
    // The web process starts with the first load: asked for now, it starts while the window is
    // made and shown. Nothing of the page is served before the event loop runs.
    webkit_web_view_load_uri(view_, core_.page_url().c_str());
    core_.config().marks("page-requested");
    make_window();
    add_close_shortcuts();
    add_drop_target();
    loop_ = g_main_loop_new(nullptr, FALSE);
    return {};
  }

  Post poster() override {
    return [queue = queue_](Task task) { queue->post(std::move(task)); };
  }

  void deliver_event(const std::string& event, const std::string& payload_json) override {
    if (view_ == nullptr) return;
    if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr) ||
        !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr)) {
      fmt::print(stderr, "tessarovine-shell: event {} dropped: its text is not UTF-8\n", event);
      return;
    }
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "event", "s", event.c_str());
    g_variant_dict_insert(&arguments, "payload", "s", payload_json.c_str());
    webkit_web_view_call_async_javascript_function(
        view_, kDispatchFunctionBody.data(), static_cast<gssize>(kDispatchFunctionBody.size()),
        g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, on_event_delivered, nullptr);
  }

  void show_open_dialog(
      std::vector<FileFilter> filters,
      std::move_only_function<void(std::optional<std::filesystem::path>)> done) override {
    // One dialog at a time: a second pick brings the open one forward and is answered as a
    // cancelled pick, so that no answer waits on a dialog the user never sees.
    if (dialog_ != nullptr) {
      present_dialog();
      queue_->post([done = std::move(done)]() mutable { done(std::nullopt); });
      return;
    }
    // Over the window and kept with it, but not modal: the window stays usable while it is open.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, window_, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    bool first = true;
    for (const auto& filter : filters) {
      // The chooser takes its own reference.
      const FileChooserFilter gtk_filter = new_file_chooser_filter(filter);
      gtk_file_chooser_add_filter(chooser, gtk_filter.get());
      if (first) gtk_file_chooser_set_filter(chooser, gtk_filter.get());
      first = false;
    }
    // The request goes with the dialog's handler: freed when the dialog goes away, answered or
    // not.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_dialog_response),
        new DialogRequest{this, std::move(done)},
        [](gpointer data, GClosure*) { delete static_cast<DialogRequest*>(data); },
        static_cast<GConnectFlags>(0));
    dialog_ = dialog;
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  int run() override {
    gtk_window_present(window_);
    core_.config().marks("window-presented");
    g_idle_add_full(G_PRIORITY_LOW, warm_up_javascript, this, nullptr);
    g_main_loop_run(loop_);
    queue_->close();
    return 0;
  }

 private:
  // Before GTK starts: the names the window's class comes from, and how the web processes draw.
  void name_the_program() const {
    const AppConfig& config = core_.config();
    if (!config.identifier.empty()) g_set_prgname(config.identifier.c_str());
    if (!config.product_name.empty()) g_set_application_name(config.product_name.c_str());
    // Without a GPU, WebKit's GPU rasterisation runs on a software OpenGL, where each of the
    // page's first frames takes the best part of a second; its CPU rasteriser draws them in a
    // fraction of that. Set before any thread starts, for the web processes to inherit; a value
    // the user set is kept.
    if (!has_gpu_render_node()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  }

  // GTK on the display, and the application the window belongs to.
  std::expected<void, ShellError> open_display() {
    if (!gtk_init_check()) {
      return std::unexpected(ShellError{"cannot open a display: GTK could not be initialised"});
    }
    const std::string& identifier = core_.config().identifier;
    application_ = gtk_application_new(identifier.empty() ? nullptr : identifier.c_str(),
                                       G_APPLICATION_NON_UNIQUE);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
      ShellError failure{fmt::format("the application could not be registered: {}",
                                     error != nullptr ? error->message : "no reason given")};
      if (error != nullptr) g_error_free(error);
      return std::unexpected(std::move(failure));
    }
    return {};
  }

  void add_icon_resources() const {
    const std::string& path = core_.config().icon_resource_path;
    if (path.empty()) return;
    gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(gdk_display_get_default()),
                                     path.c_str());
  }

  // The context with every custom scheme, and automation when it is allowed.
  void make_web_context() {
    context_ = webkit_web_context_new();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    for (const auto& scheme : core_.scheme_names()) {
      webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_scheme_request, this,
                                             nullptr);
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    if (core_.config().allow_automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
  }

  // The page's command channel: a script-message handler with replies.
  void make_content_manager() {
    content_ = webkit_user_content_manager_new();
    const std::string signal =
        fmt::format("script-message-with-reply-received::{}", kMessageHandlerName);
    g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_, std::string(kMessageHandlerName).c_str(), nullptr);
  }

  std::expected<void, ShellError> make_view() {
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                     content_, "is-controlled-by-automation",
                     static_cast<gboolean>(core_.config().allow_automation), nullptr));
    if (view_ == nullptr) return std::unexpected(ShellError{"the webview could not be created"});
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    return {};
  }

  // The window of the application, holding the view.
  void make_window() {
    const WindowConfig& config = core_.config().window;
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_application(window_, application_);
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, config.width, config.height);
    gtk_widget_set_size_request(GTK_WIDGET(window_), config.min_width, config.min_height);
    if (!core_.config().icon_name.empty()) {
      gtk_window_set_icon_name(window_, core_.config().icon_name.c_str());
    }
    gtk_window_set_child(window_, GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);
  }

  // Closing by key goes the way of any close request, so whatever closing does, this does too.
  void add_close_shortcuts() {
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    for (const char* trigger : {"<Control>q", "<Control>w"}) {
      gtk_shortcut_controller_add_shortcut(
          GTK_SHORTCUT_CONTROLLER(keys),
          gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger),
                           gtk_named_action_new("window.close")));
    }
    gtk_widget_add_controller(GTK_WIDGET(window_), keys);
  }

  // Files dragged over the window, seen before the page sees the drag.
  void add_drop_target() {
    GtkDropTarget* drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    gtk_drop_target_set_preload(drop, TRUE);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drop), GTK_PHASE_CAPTURE);
    g_signal_connect(drop, "enter", G_CALLBACK(on_drag_enter), this);
    g_signal_connect(drop, "notify::value", G_CALLBACK(on_drag_value), this);
    g_signal_connect(drop, "motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(drop, "drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(drop, "leave", G_CALLBACK(on_drag_leave), this);
    gtk_widget_add_controller(GTK_WIDGET(window_), GTK_EVENT_CONTROLLER(drop));
  }

  // The page's first command has this process set up its JavaScript engine (about 15 ms on a
  // slow machine) before the command is seen. Done once the window is drawn, while the web
  // process still starts, that set-up is off the page's first round trip.
  static gboolean warm_up_javascript(gpointer self) {
    JSCContext* context = jsc_context_new();
    g_object_unref(context);
    static_cast<WebKitBackend*>(self)->core_.config().marks("javascript-ready");
    return G_SOURCE_REMOVE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto& backend = *static_cast<WebKitBackend*>(self);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    SchemeRequest copy{webkit_uri_scheme_request_get_uri(request), method ? method : "GET",
                       webkit_uri_scheme_request_get_path(request)};
    backend.core_.on_scheme_request(webkit_uri_scheme_request_get_scheme(request), std::move(copy),
                                    [request = keep(request)](SchemeResponse response) {
                                      finish_scheme_request(request.get(), response);
                                    });
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) {
    auto& backend = *static_cast<WebKitBackend*>(self);
    char* json = jsc_value_to_json(value, 0);
    const std::string text = json != nullptr ? json : "";
    g_free(json);
    auto kept_reply = std::shared_ptr<WebKitScriptMessageReply>(
        webkit_script_message_reply_ref(reply), webkit_script_message_reply_unref);
    auto kept_context = keep(jsc_value_get_context(value));
    backend.core_.on_message(text, [kept_reply, kept_context](Answer answer) {
      if (answer.ok) {
        JSCValue* result = jsc_value_new_string(kept_context.get(), answer.text.c_str());
        webkit_script_message_reply_return_value(kept_reply.get(), result);
        g_object_unref(result);
        return;
      }
      webkit_script_message_reply_return_error_message(kept_reply.get(), answer.text.c_str());
    });
    return TRUE;
  }

  static void on_event_delivered(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error)) {
      g_object_unref(value);
    }
    // Before the page has defined its dispatch function an event has no one to reach.
    if (error != nullptr) g_error_free(error);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
    auto& backend = *static_cast<WebKitBackend*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string_view uri =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view scheme = uri.substr(0, uri.find(':'));
    bool allowed = scheme == "about";
    for (const auto& name : backend.core_.scheme_names()) allowed = allowed || scheme == name;
    // A dropped file or a link out of the program must never replace the page.
    if (allowed) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                                  gpointer) {
    keep_editing_items(menu);
    // TRUE shows no menu: nothing is left to offer.
    return webkit_context_menu_get_n_items(menu) == 0;
  }

  static void on_view_close(WebKitWebView*, gpointer self) {
    auto& backend = *static_cast<WebKitBackend*>(self);
    if (backend.window_ != nullptr) gtk_window_destroy(backend.window_);
  }

  static void on_window_destroy(GtkWidget*, gpointer self) {
    auto& backend = *static_cast<WebKitBackend*>(self);
    backend.window_ = nullptr;
    backend.view_ = nullptr;
    backend.core_.window_closed();
    g_main_loop_quit(backend.loop_);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
    auto& backend = *static_cast<WebKitBackend*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, backend.core_.config().product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<WebKitBackend*>(self)->view_;
  }

  static void on_dialog_response(GtkNativeDialog* dialog, int response, gpointer data) {
    auto& request = *static_cast<DialogRequest*>(data);
    auto done = std::exchange(request.done, nullptr);
    WebKitBackend& backend = *request.backend;
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
        if (char* path = g_file_get_path(file)) {
          chosen.emplace(path);
          g_free(path);
        }
        g_object_unref(file);
      }
    }
    // The request belongs to the dialog and may go with it from here on.
    if (backend.dialog_ == GTK_FILE_CHOOSER_NATIVE(dialog)) {
      backend.dialog_ = nullptr;
      g_object_unref(dialog);
    }
    if (done) done(std::move(chosen));
  }

  // The open dialog's own window in front. A portal's dialog belongs to another process, which
  // keeps it in front of its parent itself.
  void present_dialog() const {
    if (window_ == nullptr) return;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
      auto* toplevel = GTK_WINDOW(g_list_model_get_item(toplevels, i));
      if (toplevel != window_ && gtk_window_get_transient_for(toplevel) == window_ &&
          GTK_IS_FILE_CHOOSER(toplevel)) {
        gtk_window_present(toplevel);
      }
      g_object_unref(toplevel);
    }
  }

  // Drags: enter once the paths are known, over while moving, then drop or leave.
  void send_enter(const GValue* value) {
    if (drag_enter_sent_ || value == nullptr) return;
    const auto paths = file_list_paths(value);
    drag_enter_sent_ = true;
    core_.emit_drag(DragStage::Enter, paths);
  }

  static GdkDragAction on_drag_enter(GtkDropTarget* target, double, double, gpointer self) {
    auto& backend = *static_cast<WebKitBackend*>(self);
    backend.drag_enter_sent_ = false;
    backend.dropped_ = false;
    backend.send_enter(gtk_drop_target_get_value(target));
    return GDK_ACTION_COPY;
  }

  static void on_drag_value(GObject* target, GParamSpec*, gpointer self) {
    static_cast<WebKitBackend*>(self)->send_enter(
        gtk_drop_target_get_value(GTK_DROP_TARGET(target)));
  }

  static GdkDragAction on_drag_motion(GtkDropTarget*, double, double, gpointer self) {
    auto& backend = *static_cast<WebKitBackend*>(self);
    if (backend.drag_enter_sent_) backend.core_.emit_drag(DragStage::Over);
    return GDK_ACTION_COPY;
  }

  static gboolean on_drag_drop(GtkDropTarget*, const GValue* value, double, double, gpointer self) {
    auto& backend = *static_cast<WebKitBackend*>(self);
    backend.send_enter(value);
    const auto paths = file_list_paths(value);
    backend.core_.emit_drag(DragStage::Drop, paths);
    backend.dropped_ = true;
    return TRUE;
  }

  static void on_drag_leave(GtkDropTarget*, gpointer self) {
    auto& backend = *static_cast<WebKitBackend*>(self);
    if (!backend.dropped_ && backend.drag_enter_sent_) backend.core_.emit_drag(DragStage::Leave);
    backend.drag_enter_sent_ = false;
    backend.dropped_ = false;
  }

  struct DialogRequest {
    WebKitBackend* backend;
    std::move_only_function<void(std::optional<std::filesystem::path>)> done;
  };

  AppCore& core_;
  std::shared_ptr<MainLoopQueue> queue_ = MainLoopQueue::create();
  GtkApplication* application_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GtkFileChooserNative* dialog_ = nullptr;  // the open dialog
  bool drag_enter_sent_ = false;
  bool dropped_ = false;
};

}  // namespace

void GObjectUnref::operator()(void* object) const { g_object_unref(object); }

FileChooserFilter new_file_chooser_filter(const FileFilter& filter) {
  FileChooserFilter owned(gtk_file_filter_new());
  GtkFileFilter* gtk_filter = owned.get();
  gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
  for (const std::string_view pattern : filter.patterns) {
    const std::string_view extension =
        pattern.starts_with("*.") ? pattern.substr(2) : std::string_view();
    if (pattern == "*" || pattern == "*.*") {
      gtk_file_filter_add_pattern(gtk_filter, "*");
    } else if (!extension.empty() && extension.find_first_of("*?[") == std::string_view::npos) {
      gtk_file_filter_add_suffix(gtk_filter, std::string(extension).c_str());
    } else {
      gtk_file_filter_add_pattern(gtk_filter, std::string(pattern).c_str());
    }
  }
  return owned;
}

std::expected<std::unique_ptr<Backend>, ShellError> make_webkit_backend(AppCore& core) {
  auto backend = std::make_unique<WebKitBackend>(core);
  if (auto ready = backend->init(); !ready) return std::unexpected(ready.error());
  return backend;
}

}  // namespace tessarovine::shell
