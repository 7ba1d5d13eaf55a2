#pragma once
// Custom URI schemes: a request, the response a handler builds, and the responder that takes it
// exactly once, from any thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessarovine/shell/task.hpp"

namespace tessarovine::shell {

// The scheme of the shell's own page: the page is custom_scheme_url(kPageScheme, "index.html").
inline constexpr std::string_view kPageScheme = "tessarovine";

// The URL under which the webview reaches `path` of a custom scheme: "{scheme}://localhost/{path}".
// The one place that knows this platform's form of custom-scheme URLs.
[[nodiscard]] std::string custom_scheme_url(std::string_view scheme, std::string_view path);

struct SchemeRequest {
  std::string uri;
  std::string method;
  std::string path;  // "/r/1" for "report://localhost/r/1"
};

struct SchemeResponse {
  int status = 200;
  // Sent in this order; "content-type" among them sets the response's content type.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  friend bool operator==(const SchemeResponse&, const SchemeResponse&) = default;
};

// Takes one response for one request. The first respond() wins; later ones are ignored and give
// false. A responder dropped without responding answers 500, so no request is left hanging.
// respond() may be called from any thread; the response reaches the webview on the main loop.
// A moved-from responder holds nothing: it counts as answered and refuses every response.
class SchemeResponder {
 public:
  using Deliver = std::move_only_function<void(SchemeResponse)>;
  using Post = std::function<void(Task)>;

  SchemeResponder(Deliver deliver, Post post);
  SchemeResponder(SchemeResponder&&) noexcept;
  SchemeResponder& operator=(SchemeResponder&&) noexcept;
  ~SchemeResponder();

  bool respond(SchemeResponse response);

 private:
  struct Channel;
  std::unique_ptr<Channel> channel_;
};

}  // namespace tessarovine::shell
