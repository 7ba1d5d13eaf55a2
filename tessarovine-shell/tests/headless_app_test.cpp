// The application's rules on the headless backend: every message answered exactly once, replies
// always JSON data, answers and events from any thread reaching the main loop in order, the page
// scheme, registered schemes, drops and the open-file dialog.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "support/test_page.hpp"
#include "tessarovine/shell/headless.hpp"

namespace tessarovine::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

// Reply holds an ok flag, false for a rejection, followed by the reply's JSON text.
Reply ok(std::string json) { return Reply{true, std::move(json)}; }
Reply rejected(std::string json) { return Reply{false, std::move(json)}; }

// Commands used below: "echo" answers its arguments, "count" counts up from 41 in state the
// handler holds, "later" answers from a pool thread, "twice" answers two times, "drop" never
// answers, "hand-off" moves the call on, answers it and says it does not know the command, "bad"
// answers text that is not JSON, "name" reads the string argument "name".
HeadlessApp make_app() {
  // The counter sits behind a shared_ptr, so the non-mutable lambda can still increment it, and
  // its value carries over from one call to the next.
  return Builder()
      .invoke_handler([count = std::make_shared<int>(41)](AppHandle app, Invocation& call) {
        const std::string& cmd = call.command();
        if (cmd == "echo") {
          call.resolve(platform::json::to_compact(call.args()));
        } else if (cmd == "count") {
          call.resolve(std::to_string(++*count));
        } else if (cmd == "later") {
          // The invocation moves into the pool task, so the handler returns true while the call is
          // still unanswered; the event and then the answer both come from the pool thread.
          app.spawn_blocking([app, call = std::move(call)]() mutable {
            (void)app.emit("progress", R"({"step":1})");
            call.resolve(R"({"done":true})");
          });
        } else if (cmd == "twice") {
          // resolve and reject report whether they were the first answer: only the first returns
          // true, and any later one is ignored.
          EXPECT_TRUE(call.resolve("1"));
          EXPECT_FALSE(call.resolve("2"));
          EXPECT_FALSE(call.reject("late"));
        } else if (cmd == "drop") {
          // The moved invocation is destroyed at the end of this branch without an answer; the
          // test below expects the shell to reject it with kUnansweredText.
          Invocation gone = std::move(call);
        } else if (cmd == "hand-off") {
          // Handed on and answered elsewhere, then reported unknown: the shell must leave the
          // moved-from invocation alone.
          Invocation kept = std::move(call);
          kept.resolve(R"("kept")");
          // Returning false would normally mean the command is unknown, but the call was already
          // answered through kept, and the test expects that answer to stand.
          return false;
        } else if (cmd == "bad") {
          call.resolve("alert(1)");
        } else if (cmd == "name") {
          auto name = call.string_arg("name");
          if (name) {
            call.resolve(platform::json::to_compact(platform::json::Value(*name)));
          } else {
            // string_arg's error text becomes the rejection, so the page sees which key and
            // command were wrong.
            call.reject(name.error());
          }
        } else {
          // Returning false marks the command as unknown, which the shell answers with the
          // not-found rejection.
          return false;
        }
        return true;
      })
      .build_headless(testing::test_config());
}

TEST(HeadlessApp, CommandRepliesWithItsJson) {
  auto app = make_app();
  // The arguments come back in compact form with their escapes kept, which shows they were parsed
  // and written out again.
  EXPECT_THAT(app.invoke("echo", R"({"a":[1,"x\"y"],"b":null})"),
              Optional(ok(R"({"a":[1,"x\"y"],"b":null})")));
  // The counter starts at 41 and is incremented before it is read, so the first call answers 42
  // and the second 43.
  EXPECT_THAT(app.invoke("count"), Optional(ok("42")));
  EXPECT_THAT(app.invoke("count"), Optional(ok("43")));
}

TEST(HeadlessApp, UnknownCommandIsRejectedNotFound) {
  auto app = make_app();
  // Command names must match exactly: a different case, a trailing space, a prefix or the empty
  // name are all unknown.
  for (const char* name : {"Echo", "echo ", "ech", "", "nope"}) {
    std::string expected;
    // The rejection's JSON is the not-found text written as a JSON string, for example "Command
    // nope not found" in quotes.
    platform::json::append_string(expected, command_not_found_text(name));
    EXPECT_THAT(app.invoke(name), Optional(rejected(expected))) << name;
  }
  EXPECT_EQ(command_not_found_text("app"), "Command app not found");
}

TEST(HeadlessApp, AppWithoutHandlerRejectsEveryCommand) {
  auto app = Builder().build_headless(testing::test_config());
  EXPECT_THAT(app.invoke("echo"), Optional(rejected(R"("Command echo not found")")));
}

TEST(HeadlessApp, MalformedMessagesAreRejectedNeverDropped) {
  auto app = make_app();
  // Each message breaks one rule: it is not JSON, has no cmd, has a cmd that is not a string, has
  // no args, has args that are not an object, is an array, or is null.
  const char* messages[] = {
      "not json",
      R"({"args":{}})",
      R"({"cmd":7,"args":{}})",
      R"({"cmd":"echo"})",
      R"({"cmd":"echo","args":[1]})",
      R"(["echo",{}])",
      "null",
  };
  for (const char* message : messages) {
    const auto reply = app.post_message(message);
    ASSERT_TRUE(reply.has_value()) << message;
    EXPECT_FALSE(reply->ok) << message;
    // Every malformed message still gets a reply: a rejection whose JSON string begins with
    // malformed message.
    EXPECT_THAT(reply->json, ::testing::StartsWith(R"("malformed message)")) << message;
  }
}

TEST(HeadlessApp, ReplyThatIsNotJsonIsRejectedInstead) {
  auto app = make_app();
  const auto reply = app.invoke("bad");
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->ok);
  // A handler's resolve text is checked before it reaches the page; text that does not parse
  // becomes a rejection instead.
  EXPECT_THAT(reply->json, ::testing::StartsWith(R"("reply is not JSON: )"));
}

TEST(HeadlessApp, OnlyTheFirstAnswerCounts) {
  auto app = make_app();
  EXPECT_THAT(app.invoke("twice"), Optional(ok("1")));
}

TEST(HeadlessApp, InvocationDroppedUnansweredIsRejected) {
  auto app = make_app();
  std::string expected;
  platform::json::append_string(expected, kUnansweredText);
  EXPECT_THAT(app.invoke("drop"), Optional(rejected(expected)));
}

TEST(HeadlessApp, MovedFromInvocationIsNeverDereferenced) {
  auto app = make_app();
  EXPECT_THAT(app.invoke("hand-off"), Optional(ok(R"("kept")")));

  // The invocation is built directly, with an answer sink that ignores its answer and a runner
  // that runs each task at once on the caller's thread.
  Invocation call(
      "echo", platform::json::Object{{"name", platform::json::Value("x")}}, [](Answer) {},
      [](Task task) { task(); });
  Invocation kept = std::move(call);
  // The moved-from invocation reads as empty: no command, an empty object for args, no string
  // arguments, and counted as answered so that both resolve and reject return false.
  EXPECT_EQ(call.command(), "");
  EXPECT_TRUE(call.args().is_object());
  EXPECT_TRUE(call.answered());
  EXPECT_FALSE(call.string_arg("name").has_value());
  EXPECT_FALSE(call.resolve("1"));
  EXPECT_FALSE(call.reject("no"));
  // The moved-to invocation keeps the arguments and is still unanswered.
  EXPECT_EQ(kept.string_arg("name"), "x");
  EXPECT_FALSE(kept.answered());
}

TEST(HeadlessApp, AnswerAndEventsFromAPoolThreadArriveInOrder) {
  auto app = make_app();
  EXPECT_THAT(app.invoke("later"), Optional(ok(R"({"done":true})")));
  // The event emitted on the pool thread before the answer is expected to be captured.
  EXPECT_THAT(app.take_events(), ElementsAre(CapturedEvent{"progress", R"({"step":1})"}));
}

TEST(HeadlessApp, StringArgumentMissingOrMistypedNamesKeyAndCommand) {
  auto app = make_app();
  // The string is returned as it stands, including its spaces and tab, and the extra key is
  // ignored.
  EXPECT_THAT(app.invoke("name", R"({"name":" Ann\t","other":1})"), Optional(ok(R"(" Ann\t")")));
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "command name missing required key name"},
      {R"({"Name":"x"})", "command name missing required key name"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"name":-5})", "invalid type: integer `-5`, expected a string"},
      {R"({"name":7})", "invalid type: integer `7`, expected a string"},
      {R"({"name":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"name":["x"]})", "invalid type: sequence, expected a string"},
      {R"({"name":{"x":1}})", "invalid type: map, expected a string"},
  };
  for (const auto& [args, problem] : cases) {
    std::string expected;
    // The expected rejection is invalid_argument_text for command name and key name, written as a
    // JSON string.
    platform::json::append_string(expected, invalid_argument_text("name", "name", problem));
    EXPECT_THAT(app.invoke("name", args), Optional(rejected(expected))) << args;
  }
  EXPECT_EQ(invalid_argument_text("format_code", "source", "p"),
            "invalid args `source` for command `format_code`: p");
}

TEST(HeadlessApp, EmitRefusesPayloadThatIsNotJson) {
  auto app = make_app();
  // emit checks that the payload parses as JSON and returns an error naming the event when it does
  // not; a refused event is never captured.
  const auto refused = app.handle().emit("x", "{oops");
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message, ::testing::StartsWith("payload of x is not JSON: "));
  ASSERT_TRUE(app.handle().emit("y", "[1]").has_value());
  EXPECT_THAT(app.take_events(1), ElementsAre(CapturedEvent{"y", "[1]"}));
}

TEST(HeadlessApp, EventsFromManyThreadsAllArrive) {
  auto app = make_app();
  constexpr int kThreads = 8;
  constexpr int kEach = 50;
  {
    // std::jthread joins when destroyed, so all 400 emits have been made once this block ends.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([handle = app.handle(), t] {
        for (int i = 0; i < kEach; ++i) {
          (void)handle.emit("tick", fmt::format(R"({{"t":{},"i":{}}})", t, i));
        }
      });
    }
  }
  const auto events = app.take_events(kThreads * kEach);
  ASSERT_EQ(events.size(), std::size_t{kThreads * kEach});
  // next holds, for each sending thread, the i expected next. Threads may interleave, but each
  // thread's own events must arrive in the order it sent them, for example t 3 with i 0, then 1,
  // then 2.
  std::vector<int> next(kThreads, 0);
  for (const auto& e : events) {
    const auto value = platform::json::parse(e.payload_json);
    ASSERT_TRUE(value.has_value());
    const auto t = value->find("t")->as_uint64();
    EXPECT_EQ(value->find("i")->as_uint64(), static_cast<std::uint64_t>(next[t]++));
  }
}

TEST(HeadlessApp, RunBlockingDeliversResultOrFailureOnTheMainLoop) {
  auto app = make_app();
  const auto main_thread = std::this_thread::get_id();
  std::vector<std::string> seen;
  // run_blocking runs its first function away from the main thread and hands the result, or the
  // thrown exception's text as a TaskFailure, to the second function on the main loop.
  app.handle().run_blocking<int>(
      [&] {
        EXPECT_NE(std::this_thread::get_id(), main_thread);
        return 7;
      },
      [&](std::expected<int, TaskFailure> result) {
        EXPECT_EQ(std::this_thread::get_id(), main_thread);
        seen.push_back(result ? std::to_string(*result) : result.error().message);
        (void)app.handle().emit("done", "null");
      });
  app.handle().run_blocking<int>([]() -> int { throw std::runtime_error("disk on fire"); },
                                 [&](std::expected<int, TaskFailure> result) {
                                   seen.push_back(result ? "value" : result.error().message);
                                   (void)app.handle().emit("done", "null");
                                 });
  (void)app.take_events(2);
  // The two jobs may finish in either order, hence the unordered match.
  EXPECT_THAT(seen, ::testing::UnorderedElementsAre("7", "disk on fire"));
}

TEST(HeadlessApp, PageSchemeServesEmbeddedFilesWithThePolicy) {
  auto app = make_app();
  // Built-in page files are served with a content type and a fixed content security policy, in
  // that header order.
  const auto page = app.request("tessarovine://localhost/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->headers,
              ElementsAre(std::pair<std::string, std::string>{"content-type", "text/html"},
                          std::pair<std::string, std::string>{
                              "content-security-policy", "default-src 'self'; script-src 'self'"}));
  EXPECT_THAT(page->body, ::testing::HasSubstr(R"(<script type="module" crossorigin)"));

  // The query string is not part of the file lookup, and the type comes from the .js ending.
  const auto script = app.request("tessarovine://localhost/assets/page.js?v=1");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->headers.front().second, "text/javascript");

  // A file that is not embedded and a scheme nobody registered both get 404.
  const auto missing = app.request("tessarovine://localhost/assets/other.js");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
  const auto unknown = app.request("elsewhere://localhost/index.html");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->status, 404);
}

TEST(HeadlessApp, RegisteredSchemeAnswersOnceFromAnyThread) {
  auto app =
      Builder()
          .register_uri_scheme(
              "pics",
              [](AppHandle handle, const SchemeRequest& request, SchemeResponder& responder) {
                // The responder moves into the pool task, so the response is given from another
                // thread after the handler returns.
                handle.spawn_blocking([path = request.path,
                                       responder = std::move(responder)]() mutable {
                  EXPECT_TRUE(responder.respond(SchemeResponse{200, {{"x-path", path}}, "body"}));
                  // A second respond is refused and returns false; the page sees only the first
                  // response.
                  EXPECT_FALSE(responder.respond(SchemeResponse{201, {}, ""}));
                });
              })
          .register_uri_scheme("silent", [](AppHandle, const SchemeRequest&, SchemeResponder&) {})
          .build_headless(testing::test_config());
  // request.path holds only the path, without the host or the query string.
  EXPECT_THAT(app.request("pics://localhost/r/7?q=1"),
              Optional(SchemeResponse{200, {{"x-path", "/r/7"}}, "body"}));
  // The silent handler neither responds nor keeps its responder, and the test expects a 500 for
  // that request.
  const auto silent = app.request("silent://localhost/");
  ASSERT_TRUE(silent.has_value());
  EXPECT_EQ(silent->status, 500);
}

TEST(HeadlessApp, DragsReachThePageAsEvents) {
  auto app = make_app();
  // Paths reach the page JSON-escaped, the quotes as \"; drag:over and drag:leave carry an empty
  // object.
  app.drag_enter({"/home/u/Sales \"Q1\".pbix", "/tmp/b.pbit"});
  app.drag_over();
  app.drag_drop({"/home/u/Sales \"Q1\".pbix"});
  app.drag_leave();
  EXPECT_THAT(app.take_events(4),
              ElementsAre(CapturedEvent{"drag:enter",
                                        R"({"paths":["/home/u/Sales \"Q1\".pbix","/tmp/b.pbit"]})"},
                          CapturedEvent{"drag:over", "{}"},
                          CapturedEvent{"drag:drop", R"({"paths":["/home/u/Sales \"Q1\".pbix"]})"},
                          CapturedEvent{"drag:leave", "{}"}));
}

TEST(HeadlessApp, FileDialogShowsFiltersAndAnswersOnTheMainLoop) {
  auto app = make_app();
  std::vector<std::optional<std::string>> answers;
  const std::vector<FileFilter> filters{{"Models", {"*.pbix"}}, {"All files", {"*.*"}}};
  // set_file_dialog_answer sets what the next dialog returns; nullopt stands for a dialog that was
  // cancelled.
  app.set_file_dialog_answer("/home/u/m.pbix");
  app.handle().pick_file(filters, [&](std::optional<std::string> path) {
    answers.push_back(std::move(path));
    (void)app.handle().emit("picked", "null");
  });
  app.set_file_dialog_answer(std::nullopt);
  app.handle().pick_file(filters, [&](std::optional<std::string> path) {
    answers.push_back(std::move(path));
    (void)app.handle().emit("picked", "null");
  });
  (void)app.take_events(2);
  EXPECT_THAT(answers, ElementsAre(Optional(std::string("/home/u/m.pbix")), std::nullopt));
  // Each dialog shown records the filters it was given.
  EXPECT_THAT(app.file_dialogs_shown(), ElementsAre(filters, filters));
}

// The page sees display text; the path it sends back reaches the file system with the bytes the
// drop or the dialog gave.
TEST(HeadlessApp, DroppedAndPickedPathsComeBackFromThePageAsTheirBytes) {
  auto app = make_app();
  // The byte 0xFF is not valid UTF-8, so the page is expected to see U+FFFD in its place.
  const std::filesystem::path dropped = "/home/u/Q\xff/M.pbix";
  const std::filesystem::path picked = "/home/u/R\xfe/M.pbix";
  app.drag_drop({dropped});
  EXPECT_THAT(app.take_events(1),
              ElementsAre(CapturedEvent{"drag:drop", "{\"paths\":[\"/home/u/Q\uFFFD/M.pbix\"]}"}));
  app.set_file_dialog_answer(picked);
  std::optional<std::string> shown;
  app.handle().pick_file({}, [&](std::optional<std::string> path) {
    shown = std::move(path);
    (void)app.handle().emit("picked", "null");
  });
  (void)app.take_events(1);
  EXPECT_THAT(shown, Optional(std::string("/home/u/R\uFFFD/M.pbix")));

  // path_from_page maps the display text back to the bytes that were handed out; text never handed
  // out is kept as it is.
  EXPECT_EQ(app.handle().path_from_page("/home/u/Q\uFFFD/M.pbix"), dropped);
  EXPECT_EQ(app.handle().path_from_page("/home/u/R\uFFFD/M.pbix"), picked);
  EXPECT_EQ(app.handle().path_from_page("/home/u/typed.pbix"), "/home/u/typed.pbix");
}

TEST(HeadlessApp, ClosingTheWindowRunsTheCloseHandlerOnceOnTheMainThread) {
  std::vector<std::thread::id> ran;
  auto app = Builder()
                 .on_window_closed([&](AppHandle) { ran.push_back(std::this_thread::get_id()); })
                 .build_headless({});
  EXPECT_THAT(ran, ElementsAre());
  // The second close must not run the handler again, and the one run happens on the calling
  // thread.
  app.close_window();
  app.close_window();
  EXPECT_THAT(ran, ElementsAre(std::this_thread::get_id()));
  // Without a handler a close does nothing.
  auto plain = make_app();
  plain.close_window();
  // After a close with no handler set, the app still answers commands.
  EXPECT_TRUE(plain.invoke("count").has_value());
}

// Handlers that throw on the main thread: "boom" throws a standard exception, "odd" something
// else, "answered" throws after answering, "handed-on" after moving its call or its responder
// on, where it is dropped unanswered.
Builder throwing_handlers() {
  // "boom" throws a standard exception and every other case throws an int, which gives no message.
  const auto thrown = [](std::string_view what) {
    if (what == "boom") throw std::runtime_error("disk on fire");
    throw 42;
  };
  return std::move(
      Builder()
          .invoke_handler([thrown](AppHandle, Invocation& call) -> bool {
            if (call.command() == "answered") {
              // After answering, control falls through to the throw below.
              call.resolve("1");
            } else if (call.command() == "handed-on") {
              Invocation gone = std::move(call);
            } else if (call.command() == "fine") {
              call.resolve("true");
              return true;
            }
            thrown(call.command() == "boom" ? "boom" : "odd");
            return true;
          })
          .register_uri_scheme("throws", [thrown](AppHandle, const SchemeRequest& request,
                                                  SchemeResponder& responder) {
            // Every path falls through to the throw, so /answered throws after its response and
            // /handed-on after moving the responder away.
            if (request.path == "/answered") responder.respond(SchemeResponse{200, {}, "page"});
            if (request.path == "/handed-on") SchemeResponder gone = std::move(responder);
            thrown(request.path == "/boom" ? "boom" : "odd");
          }));
}

TEST(HeadlessApp, CommandHandlerThatThrowsRejectsItsCallAsAnInternalError) {
  auto app = throwing_handlers().build_headless(testing::test_config());
  const std::pair<const char*, Reply> cases[] = {
      {"boom", rejected(R"("internal error: disk on fire")")},
      {"odd", rejected(R"("internal error: an exception of unknown type")")},
      {"answered", ok("1")},
      {"handed-on", rejected(R"("the command ended without answering")")},
  };
  for (const auto& [command, reply] : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_THAT(app.invoke(command), Optional(reply)) << command;
    EXPECT_THAT(
        ::testing::internal::GetCapturedStderr(),
        ::testing::StartsWith(fmt::format("tessarovine-shell: command {} failed: ", command)))
        << command;
    // The application goes on answering.
    EXPECT_THAT(app.invoke("fine"), Optional(ok("true"))) << command;
  }
}

TEST(HeadlessApp, SchemeHandlerThatThrowsAnswers500) {
  auto app = throwing_handlers().build_headless(testing::test_config());
  const std::pair<const char*, SchemeResponse> cases[] = {
      {"/boom",
       {500, {{"content-type", "text/plain; charset=utf-8"}}, "internal error: disk on fire"}},
      {"/odd",
       {500,
        {{"content-type", "text/plain; charset=utf-8"}},
        "internal error: an exception of unknown type"}},
      {"/answered", {200, {}, "page"}},
      {"/handed-on", {500, {{"content-type", "text/plain; charset=utf-8"}}, "no response"}},
  };
  ::testing::internal::CaptureStderr();
  for (const auto& [path, response] : cases) {
    EXPECT_THAT(app.request(fmt::format("throws://localhost{}", path)), Optional(response)) << path;
  }
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr(
                  "tessarovine-shell: request throws://localhost/boom failed: disk on fire\n"));
  // The built-in page scheme still serves after the failures.
  EXPECT_EQ(app.request("tessarovine://localhost/index.html")->status, 200);
}

TEST(HeadlessApp, MainLoopWorkAndCloseHandlerThatThrowAreCaught) {
  std::vector<std::string> ran;
  auto app = Builder()
                 .on_window_closed([&](AppHandle) {
                   ran.push_back("closed");
                   throw std::runtime_error("close failed");
                 })
                 .build_headless(testing::test_config());
  ::testing::internal::CaptureStderr();
  // A throw from work on the main loop is logged, and the work posted after it still runs.
  app.handle().run_on_main([] { throw std::logic_error("first failed"); });
  app.handle().run_on_main([&] {
    ran.push_back("second");
    (void)app.handle().emit("done", "null");
  });
  // This waits for the second task's event, so both posted tasks have run before the close.
  EXPECT_EQ(app.take_events(1).size(), 1u);
  EXPECT_NO_THROW(app.close_window());
  EXPECT_THAT(ran, ElementsAre("second", "closed"));
  // The expected log holds exactly one line per failure, in the order the failures happened.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tessarovine-shell: work on the main loop failed: first failed\n"
            "tessarovine-shell: the close handler failed: close failed\n");
}

TEST(CustomSchemeUrl, IsSchemeAtLocalhost) {
  // A path without a leading slash gets one, and a path that starts with a slash does not get a
  // second.
  EXPECT_EQ(custom_scheme_url("report", "r/1"), "report://localhost/r/1");
  EXPECT_EQ(custom_scheme_url("tessarovine", "/index.html"), "tessarovine://localhost/index.html");
}

}  // namespace
}  // namespace tessarovine::shell
