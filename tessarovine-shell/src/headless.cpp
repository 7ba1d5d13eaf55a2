/*
 * Runs an application core without a window: the backend records events and file-dialog requests
 * in memory, and tasks wait in a queue that the caller pumps. Each entry point such as
 * post_message, request or take_events hands work to the core, then runs queued tasks on the
 * calling thread until the awaited result appears or the limit passes. The queue is shared with
 * every poster, so work posted after the backend is destroyed is dropped instead of run.
 */
#include "tessarovine/shell/headless.hpp"

#include <fmt/format.h>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "app_core.hpp"

namespace tessarovine::shell {

namespace {

// The main loop's queue. Shared with every poster handed out, so posting stays safe after the
// application is gone: the work is then dropped.
struct MainQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Task> tasks;
  bool closed = false;

  void post(Task task) {
    {
      std::lock_guard lock(mutex);
      if (!closed) {
        tasks.push_back(std::move(task));
        task = nullptr;
      }
    }
    ready.notify_all();
    // A dropped task is destroyed here, outside the lock: its destructor may post again.
  }

  // Runs queued work until `done` holds or `limit` passes; true when `done` holds.
  template <class Pred>
  bool pump_until(Pred done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (done()) return true;
      Task task;
      {
        std::unique_lock lock(mutex);
        // On timeout done() is read once more, so a condition met in the meantime still reports
        // true.
        if (!ready.wait_until(lock, deadline, [this] { return !tasks.empty(); })) return done();
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      // The task runs without the lock held, so it may post further work, which this same loop
      // then picks up.
      task();
    }
  }

  void close() {
    std::deque<Task> dropped;
    {
      std::lock_guard lock(mutex);
      closed = true;
      // Swapping the queued tasks into a local lets them be destroyed after the lock is released,
      // since their destructors may post.
      dropped.swap(tasks);
    }
  }
};

// The page's call resolves with a reply's JSON, or fails with a rejection's message, given here
// as a JSON string.
Reply as_the_page_receives(Answer answer) {
  // A reply is already JSON text; a rejection's message is quoted, so not found reaches the caller
  // as "not found".
  if (answer.ok) return Reply{true, std::move(answer.text)};
  Reply rejected{false, {}};
  platform::json::append_string(rejected.json, answer.text);
  return rejected;
}

}  // namespace

class HeadlessApp::Backend : public shell::Backend {
 public:
  ~Backend() override { queue_->close(); }

  Post poster() override {
    return [queue = queue_](Task task) { queue->post(std::move(task)); };
  }
  void deliver_event(const std::string& event, const std::string& payload_json) override {
    events_.push_back(CapturedEvent{event, payload_json});
  }
  void show_open_dialog(
      std::vector<FileFilter> filters,
      std::move_only_function<void(std::optional<std::filesystem::path>)> done) override {
    dialogs_.push_back(std::move(filters));
    // The answer is copied when the dialog is asked for and delivered through the queue, so done
    // never runs inside this call, and a later set_file_dialog_answer does not change it.
    poster()([done = std::move(done), answer = dialog_answer_]() mutable { done(answer); });
  }
  int run() override { return 0; }

  std::shared_ptr<MainQueue> queue_ = std::make_shared<MainQueue>();
  std::vector<CapturedEvent> events_;
  std::optional<std::filesystem::path> dialog_answer_;
  std::vector<std::vector<FileFilter>> dialogs_;
};

// The core takes the registrations and owns the backend; the kept reference stays valid while the
// core lives.
HeadlessApp Builder::build_headless(AppConfig config) {
  auto core = std::make_unique<AppCore>(std::move(config), std::move(*registrations_));
  auto backend = std::make_unique<HeadlessApp::Backend>();
  auto& ref = *backend;
  core->attach(std::move(backend));
  return HeadlessApp(std::move(core), ref);
}

HeadlessApp::HeadlessApp(std::unique_ptr<AppCore> core, Backend& backend)
    : core_(std::move(core)), backend_(&backend) {}
HeadlessApp::HeadlessApp(HeadlessApp&&) noexcept = default;
HeadlessApp::~HeadlessApp() = default;

AppHandle HeadlessApp::handle() { return AppHandle(*core_); }

std::optional<Reply> HeadlessApp::post_message(std::string_view message_json,
                                               std::chrono::milliseconds limit) {
  // The result sits in a shared_ptr because the deliver callback may still run after this call
  // returns on timeout, which then returns none.
  auto reply = std::make_shared<std::optional<Reply>>();
  core_->on_message(message_json,
                    [reply](Answer answer) { *reply = as_the_page_receives(std::move(answer)); });
  backend_->queue_->pump_until([&] { return reply->has_value(); }, limit);
  return *reply;
}

std::optional<Reply> HeadlessApp::invoke(std::string_view command, std::string_view args_json,
                                         std::chrono::milliseconds limit) {
  std::string message = R"({"cmd":)";
  platform::json::append_string(message, command);
  // args_json is inserted as it stands, so it must be an object's text: invoke("open", "{}") sends
  // {"cmd":"open","args":{}}.
  message += fmt::format(R"(,"args":{}}})", args_json);
  return post_message(message, limit);
}

std::optional<SchemeResponse> HeadlessApp::request(std::string_view uri,
                                                   std::chrono::milliseconds limit) {
  const auto colon = uri.find("://");
  const std::string_view scheme = uri.substr(0, colon);
  std::string_view rest = colon == std::string_view::npos ? "" : uri.substr(colon + 3);
  const auto slash = rest.find('/');
  std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));

  auto response = std::make_shared<std::optional<SchemeResponse>>();
  core_->on_scheme_request(scheme, SchemeRequest{std::string(uri), "GET", std::string(path)},
                           [response](SchemeResponse r) { *response = std::move(r); });
  backend_->queue_->pump_until([&] { return response->has_value(); }, limit);
  return *response;
}

std::vector<CapturedEvent> HeadlessApp::take_events(std::size_t count,
                                                    std::chrono::milliseconds limit) {
  backend_->queue_->pump_until([&] { return backend_->events_.size() >= count; }, limit);
  // Every captured event is returned and cleared, which may be more or fewer than count.
  return std::exchange(backend_->events_, {});
}

void HeadlessApp::drag_enter(const std::vector<std::filesystem::path>& paths) {
  core_->emit_drag(DragStage::Enter, paths);
}
void HeadlessApp::drag_over() { core_->emit_drag(DragStage::Over); }
void HeadlessApp::drag_drop(const std::vector<std::filesystem::path>& paths) {
  core_->emit_drag(DragStage::Drop, paths);
}
void HeadlessApp::drag_leave() { core_->emit_drag(DragStage::Leave); }

void HeadlessApp::close_window() { core_->window_closed(); }

void HeadlessApp::set_file_dialog_answer(std::optional<std::filesystem::path> path) {
  backend_->dialog_answer_ = std::move(path);
}

std::vector<std::vector<FileFilter>> HeadlessApp::file_dialogs_shown() const {
  return backend_->dialogs_;
}

}  // namespace tessarovine::shell
