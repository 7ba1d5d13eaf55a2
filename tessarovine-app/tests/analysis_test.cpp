#include "tessarovine/app/analysis.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis_client/live_transport.hpp"
#include "tessarovine/app/banners.hpp"
#include "tessarovine/app/sample_report.hpp"

namespace tessarovine::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

pbix::AnalysisRequest sample_request() {
  pbix::AnalysisRequest request;
  request.source = {"Sales \"Q1\" <draft>.pbix", 1234567,
                    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"};
  request.model.tables = {
      {"Sales", {{"Amount", "double", false}, {"Margin", "double", true}}, false},
      {"Dates\tTable", {{"Date", "dateTime", false}}, true}};
  request.model.measures = {{"Revenue", "Sales", "SUM ( Sales[Amount] )"}};
  request.model.relationships = {{"Sales", "Date", "Dates\tTable", "Date", true}};
  request.report_layout = *platform::json::parse_document(R"({"sections":[]})");
  request.parts = {{"Report/Layout", 120, true}, {"DataModelSchema", 4000, true}};
  return request;
}

// The analysis of a request that nobody cancels.
std::expected<AnalysisReport, AnalysisError> analyse(const std::optional<std::string>& endpoint,
                                                     const pbix::AnalysisRequest& request) {
  static const std::atomic<bool> never{false};
  return run_analysis(endpoint, request, never);
}

// Sees every request before its route does; true when it has answered the request itself.
using Gate = std::function<bool(const httplib::Request&, httplib::Response&)>;

// A real HTTP service on a loopback address, stopped and joined when the test ends.
class Service {
 public:
  explicit Service(const std::function<void(httplib::Server&)>& routes,
                   std::string host = "127.0.0.1", Gate gate = {})
      : host_(std::move(host)) {
    routes(server_);
    server_.set_pre_routing_handler(
        [this, gate = std::move(gate)](const httplib::Request& req, httplib::Response& res) {
          ++requests_;
          return gate && gate(req, res) ? httplib::Server::HandlerResponse::Handled
                                        : httplib::Server::HandlerResponse::Unhandled;
        });
    port_ = server_.bind_to_any_port(host_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Service() {
    server_.stop();
    thread_.join();
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string origin() const {
    return "http://" + host_ + ":" + std::to_string(port_);
  }
  [[nodiscard]] std::string url(const std::string& target) const { return origin() + target; }
  // Every request that arrived, whatever its method or target.
  [[nodiscard]] int requests() const { return requests_; }

 private:
  httplib::Server server_;
  std::string host_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

Service answering(int status, std::string body,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
  return Service([=](httplib::Server& s) {
    s.Post(".*", [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      for (const auto& [name, value] : headers) res.set_header(name, value);
      res.set_content(body, "text/html");
    });
  });
}

// Accepts one connection on loopback and records its request bytes exactly as they arrived.
class RawService {
 public:
  explicit RawService(std::string response) : response_(std::move(response)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "could not listen on loopback";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve_one(); });
  }
  ~RawService() {
    thread_.join();
    ::close(listener_);
  }
  RawService(const RawService&) = delete;
  RawService& operator=(const RawService&) = delete;

  [[nodiscard]] std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }
  // Valid once the exchange is over (after the client returned).
  [[nodiscard]] const std::string& request() const { return request_; }

 private:
  void serve_one() {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 10'000) != 1) return;  // the client never came: the test fails
    const int peer = ::accept(listener_, nullptr, nullptr);
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    while (wanted == std::string::npos || request_.size() < wanted) {
      const auto n = ::read(peer, buffer, sizeof buffer);
      if (n <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(n));
      const auto head_end = request_.find("\r\n\r\n");
      if (wanted == std::string::npos && head_end != std::string::npos) {
        const auto at = request_.find("Content-Length: ");
        const std::size_t body = at == std::string::npos ? 0 : std::stoul(request_.substr(at + 16));
        wanted = head_end + 4 + body;
      }
    }
    (void)::write(peer, response_.data(), response_.size());
    ::close(peer);
  }

  std::string response_;
  int listener_ = -1;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

std::string header_lines(const std::string& request) {
  const auto first = request.find("\r\n") + 2;
  return request.substr(first, request.find("\r\n\r\n") - first + 2);
}

TEST(LiveTransport, PostsTheCompactRequestToTheEndpointAsGiven) {
  const auto request = sample_request();
  const std::string json = pbix::to_json(request);
  const std::string page = "<html><body class=\"r\">ok</body>";
  RawService service("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) +
                     "\r\nConnection: close\r\n\r\n" + page);
  const auto report = analyse(service.url("/v1/audit?tenant=a%20b"), request);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();

  const std::string& sent = service.request();
  EXPECT_THAT(sent, StartsWith("POST /v1/audit?tenant=a%20b HTTP/1.1\r\n"));
  const std::string headers = header_lines(sent);
  const auto content_type = headers.find("\r\ncontent-type: application/json\r\n");
  const auto schema = headers.find("\r\nx-tessarovine-schema: 1\r\n");
  ASSERT_NE(content_type, std::string::npos) << headers;
  ASSERT_NE(schema, std::string::npos) << headers;
  EXPECT_LT(content_type, schema);
  EXPECT_THAT(headers, HasSubstr("\r\nContent-Length: " + std::to_string(json.size()) + "\r\n"));
  EXPECT_THAT(headers, Not(HasSubstr("Expect")));
  EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4), json);

  EXPECT_TRUE(report->live);
  EXPECT_EQ(report->schema_version, 1u);
  EXPECT_EQ(report->html, "<html><body class=\"r\">" +
                              live_banner(request.source.file_name, json.size(), 1234567) +
                              "ok</body>");
  EXPECT_THAT(report->html, HasSubstr("<strong>Sales &quot;Q1&quot; &lt;draft&gt;.pbix</strong>"));
}

TEST(LiveTransport, StatusOf400OrMoreIsATransportErrorWithoutTheBody) {
  for (const int status : {400, 404, 500, 503}) {
    const auto service = answering(status, "<body>secret failure page</body>");
    const auto report = analyse(service.url("/audit"), sample_request());
    ASSERT_FALSE(report.has_value()) << status;
    EXPECT_EQ(report.error().kind, AnalysisError::Kind::Transport);
    EXPECT_EQ(report.error().to_string(), "analysis transport: " + service.url("/audit") +
                                              ": status code " + std::to_string(status));
  }
}

TEST(LiveTransport, FinalStatusOutsideTheSuccessRangeIsATransportError) {
  // 304 and a 3xx without a Location are final answers, but neither carries a report.
  for (const int status : {304, 300, 302, 399}) {
    Service service([status](httplib::Server& s) {
      s.Post("/audit", [status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        if (status != 304) res.set_content("<body>not a report</body>", "text/html");
      });
    });
    const auto report = analyse(service.url("/audit"), sample_request());
    ASSERT_FALSE(report.has_value()) << status;
    EXPECT_EQ(report.error().to_string(), "analysis transport: " + service.url("/audit") +
                                              ": status code " + std::to_string(status));
  }
}

TEST(LiveTransport, RedirectToAStatusOutsideTheSuccessRangeNamesBothUrls) {
  Service service([](httplib::Server& s) {
    s.Post("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "/cached");
    });
    s.Post("/cached", [](const httplib::Request&, httplib::Response& res) { res.status = 304; });
  });
  const auto report = analyse(service.url("/moved"), sample_request());
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().detail, service.url("/cached") + ": status code 304 (redirected from " +
                                       service.url("/moved") + ")");
}

TEST(LiveTransport, CancelAbandonsAnExchangeThatWaitsForItsAnswer) {
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  bool released = false;
  std::atomic<bool> cancel{false};
  Service service([&](httplib::Server& s) {
    s.Post("/", [&](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex);
      asked = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      res.set_content("<body>late", "text/html");
    });
  });
  std::thread canceller([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return asked; });
    cancel = true;
  });
  // Without the cancel the exchange would wait for the low-speed limit of two minutes.
  const auto report = run_analysis(service.url("/"), sample_request(), cancel);
  canceller.join();
  {
    const std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().to_string(), "analysis transport: cancelled");
}

TEST(LiveTransport, AnySuccessStatusGivesThePage) {
  for (const int status : {200, 201, 299}) {
    const auto service = answering(status, "<body>fine</body>");
    const auto report = analyse(service.url("/"), sample_request());
    ASSERT_TRUE(report.has_value()) << status;
    EXPECT_THAT(report->html, HasSubstr("</aside>fine</body>"));
  }
}

TEST(LiveTransport, FollowsRedirectsAndNamesBothUrlsOnFailure) {
  std::string received;
  Service service([&](httplib::Server& s) {
    s.Post("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "/here");
      res.set_content("<body>redirect page", "text/html");
    });
    s.Post("/here", [&](const httplib::Request& req, httplib::Response& res) {
      received = req.body;
      res.set_header("x-schema-version", "3");
      res.set_content("<body>moved page", "text/html");
    });
    s.Post("/gone", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/down");
    });
    s.Get("/down", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  });
  const auto request = sample_request();
  const auto followed = analyse(service.url("/moved"), request);
  ASSERT_TRUE(followed.has_value()) << followed.error().to_string();
  EXPECT_EQ(received, pbix::to_json(request));
  EXPECT_EQ(followed->schema_version, 3u);
  EXPECT_THAT(followed->html, HasSubstr("</aside>moved page"));

  const auto failed = analyse(service.url("/gone"), request);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "analysis transport: " + service.url("/down") +
                                            ": status code 503 (redirected from " +
                                            service.url("/gone") + ")");
}

// Answers every POST with a page, so that a client which followed a redirect here would succeed.
Service elsewhere(const std::string& host) {
  return Service(
      [](httplib::Server& s) {
        s.Post(".*", [](const httplib::Request&, httplib::Response& res) {
          res.set_content("<body>elsewhere", "text/html");
        });
      },
      host);
}

TEST(LiveTransport, RedirectToAnotherOriginFailsAndSendsNothingThere) {
  const auto other_host = elsewhere("127.0.0.2");
  const auto other_port = elsewhere("127.0.0.1");
  std::pair<int, std::string> redirect;
  Service service([&](httplib::Server& s) {
    s.Post("/audit", [&](const httplib::Request&, httplib::Response& res) {
      res.status = redirect.first;
      res.set_header("Location", redirect.second);
    });
  });
  const std::string https = "https://127.0.0.1:" + std::to_string(service.port());
  struct Case {
    int status;
    std::string location;
    std::string origin;
  };
  const Case cases[] = {
      {307, other_host.url("/audit"), other_host.origin()},
      {302, other_host.url("/audit"), other_host.origin()},
      {308, other_port.url("/audit?x=1"), other_port.origin()},
      {307, https + "/audit", https},
      {301, "HTTP://127.0.0.2:" + std::to_string(other_host.port()) + "/", other_host.origin()},
  };
  int asked = 0;
  for (const auto& [status, location, origin] : cases) {
    redirect = {status, location};
    const auto report = analyse(service.url("/audit"), sample_request());
    ASSERT_FALSE(report.has_value()) << location;
    EXPECT_EQ(report.error().kind, AnalysisError::Kind::Transport);
    EXPECT_EQ(report.error().to_string(), "analysis transport: the service redirected to " +
                                              origin + ", which is not " + service.origin() +
                                              "; nothing was sent there");
    EXPECT_EQ(service.requests(), ++asked) << location;
  }
  EXPECT_EQ(other_host.requests(), 0);
  EXPECT_EQ(other_port.requests(), 0);
}

TEST(LiveTransport, FollowsAtMostFiveRedirects) {
  Service service([](httplib::Server& s) {
    // /hop/N redirects to /hop/N-1 with the whole URL; /hop/0 is the report.
    s.Post(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("<body>arrived", "text/html");
        return;
      }
      res.status = 308;
      res.set_header("Location",
                     "http://" + req.get_header_value("Host") + "/hop/" + std::to_string(n - 1));
    });
  });
  const auto five = analyse(service.url("/hop/5"), sample_request());
  ASSERT_TRUE(five.has_value()) << five.error().to_string();
  EXPECT_THAT(five->html, HasSubstr("</aside>arrived"));
  EXPECT_EQ(service.requests(), 6);

  const auto six = analyse(service.url("/hop/6"), sample_request());
  ASSERT_FALSE(six.has_value());
  EXPECT_EQ(six.error().to_string(),
            "analysis transport: the service redirected more than 5 times, the last time from " +
                service.url("/hop/1") + "; nothing more was sent");
  EXPECT_EQ(service.requests(), 6 + 6);
}

TEST(LiveTransport, SchemaVersionHeaderReplacesTheRequestsOnlyWhenItReadsAsU32) {
  const std::pair<std::optional<std::string>, std::uint32_t> cases[] = {
      {"2", 2},
      {"+2", 2},
      {"2.0", 1},
      {"-1", 1},
      {"", 1},
      {"4294967296", 1},
      {"4294967295", 4294967295u},
      {"0", 0},
      {"+", 1},
      {"2a", 1},
      {" 7 ", 7},
      {"0x10", 1},
      {std::nullopt, 1},
  };
  for (const auto& [value, expected] : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (value) headers.emplace_back("X-Schema-Version", *value);
    const auto service = answering(200, "<body>", headers);
    const auto report = analyse(service.url("/"), sample_request());
    ASSERT_TRUE(report.has_value()) << value.value_or("(none)");
    EXPECT_EQ(report->schema_version, expected) << value.value_or("(none)");
  }
}

TEST(LiveTransport, ReadsABodyOfExactlyTenMebibytesAndRefusesOneByteMore) {
  const std::string limit(kMaxReportBytes, 'x');
  {
    const auto service = answering(200, limit);
    const auto report = analyse(service.url("/"), sample_request());
    ASSERT_TRUE(report.has_value()) << report.error().to_string();
    const auto request = sample_request();
    EXPECT_TRUE(report->html ==
                live_banner(request.source.file_name, pbix::to_json(request).size(), 1234567) +
                    limit);
  }
  {
    const auto service = answering(200, limit + "x");
    const auto report = analyse(service.url("/"), sample_request());
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().to_string(),
              "analysis transport: the report page is longer than 10485760 bytes");
  }
}

TEST(LiveTransport, RefusesAnOverlongBodySentInChunks) {
  Service service([](httplib::Server& s) {
    s.Post("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/html",
                                       [](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset > kMaxReportBytes) {
                                           sink.done();
                                           return true;
                                         }
                                         const std::string chunk(64 * 1024, 'y');
                                         return sink.write(chunk.data(), chunk.size());
                                       });
    });
  });
  const auto report = analyse(service.url("/"), sample_request());
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().detail, "the report page is longer than 10485760 bytes");
}

TEST(LiveTransport, ReplacesInvalidUtf8AndPutsTheBannerFirstWithoutABodyTag) {
  const auto service = answering(200, "bad \xFF\xFE and \xE2\x82 end");
  const auto request = sample_request();
  const auto report = analyse(service.url("/"), request);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->html,
            live_banner(request.source.file_name, pbix::to_json(request).size(), 1234567) +
                "bad \xEF\xBF\xBD\xEF\xBF\xBD and \xEF\xBF\xBD end");
}

TEST(LiveTransport, FailuresWithoutAResponseCarryTheClientsText) {
  int port = 0;
  {  // A port that was just free: nothing listens there now.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
    ::close(probe);
  }
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:" + std::to_string(port) + "/", "Couldn't connect to server"},
      {"http://analysis.invalid/", "Could not resolve host: analysis.invalid"},
      {"file:///etc/passwd", "file"},
      {"not a url", "URL using bad/illegal format"},
  };
  for (const auto& [endpoint, text] : cases) {
    const auto report = analyse(endpoint, sample_request());
    ASSERT_FALSE(report.has_value()) << endpoint;
    EXPECT_EQ(report.error().kind, AnalysisError::Kind::Transport) << endpoint;
    EXPECT_THAT(report.error().to_string(), StartsWith("analysis transport: ")) << endpoint;
    EXPECT_THAT(report.error().detail, HasSubstr(text)) << endpoint;
  }
}

TEST(LiveTransport, RedirectTargetStaysInTheEndpointsOriginAndCarriesOnlyItsCredentials) {
  const std::string with_login = "http://reader:s3cret@svc.test:8080/audit";
  const std::string zoned = "http://[fe80::1%25eth0]:8080/audit";
  struct Case {
    std::string endpoint;
    std::string location;
    std::expected<std::string, std::string> next;
  };
  const auto refused = [](const std::string& origin, const std::string& allowed) {
    return std::unexpected("the service redirected to " + origin + ", which is not " + allowed +
                           "; nothing was sent there");
  };
  const Case cases[] = {
      {with_login, "/audit/", "http://reader:s3cret@svc.test:8080/audit/"},
      {with_login, "next?x=1", "http://reader:s3cret@svc.test:8080/next?x=1"},
      {with_login, "http://svc.test:8080/audit/", "http://reader:s3cret@svc.test:8080/audit/"},
      {with_login, "http://intruder:guess@svc.test:8080/audit/",
       "http://reader:s3cret@svc.test:8080/audit/"},
      {with_login, "http://intruder@svc.test:8080/audit/",
       "http://reader:s3cret@svc.test:8080/audit/"},
      {with_login, "//svc.test:8080/audit/", "http://reader:s3cret@svc.test:8080/audit/"},
      {with_login, "HTTP://SVC.Test:8080/x", "http://reader:s3cret@SVC.Test:8080/x"},
      {"http://reader@svc.test/a", "http://intruder:guess@svc.test:80/b",
       "http://reader@svc.test:80/b"},
      {"http://svc.test/a", "http://intruder:guess@svc.test/b", "http://svc.test/b"},
      {"http://read%20er:p%40ss%3aw@svc.test/a", "http://svc.test/b",
       "http://read%20er:p%40ss%3aw@svc.test/b"},
      {with_login, "http://reader:s3cret@svc.test:8081/audit",
       refused("http://svc.test:8081", "http://svc.test:8080")},
      {with_login, "https://svc.test:8080/audit",
       refused("https://svc.test:8080", "http://svc.test:8080")},
      {with_login, "http://reader:s3cret@elsewhere.test/",
       refused("http://elsewhere.test", "http://svc.test:8080")},
      {zoned, "/next", "http://[fe80::1%25eth0]:8080/next"},
      {zoned, "http://[FE80::1%25eth0]:8080/next", "http://[FE80::1%25eth0]:8080/next"},
      {zoned, "http://[fe80::1%25wlan0]:8080/next",
       refused("http://[fe80::1%25wlan0]:8080", "http://[fe80::1%25eth0]:8080")},
      {zoned, "http://[fe80::1%25ETH0]:8080/next",
       refused("http://[fe80::1%25ETH0]:8080", "http://[fe80::1%25eth0]:8080")},
      {zoned, "http://[fe80::1]:8080/next",
       refused("http://[fe80::1]:8080", "http://[fe80::1%25eth0]:8080")},
      {"http://[fe80::1]:8080/audit", "http://[fe80::1%25eth0]:8080/next",
       refused("http://[fe80::1%25eth0]:8080", "http://[fe80::1]:8080")},
      {with_login, "http://[oops/",
       std::unexpected("the service redirected to a Location that is not a URL; nothing was sent "
                       "there")},
  };
  for (const auto& [endpoint, location, next] : cases) {
    const auto target = redirect_target(endpoint, endpoint, location);
    if (next) {
      ASSERT_TRUE(target.has_value()) << location << ": " << target.error().to_string();
      EXPECT_EQ(*target, *next) << location;
    } else {
      ASSERT_FALSE(target.has_value()) << location << " gave " << *target;
      EXPECT_EQ(target.error().kind, AnalysisError::Kind::Transport) << location;
      EXPECT_EQ(target.error().detail, next.error()) << location;
    }
  }
}

// A service behind Basic authentication: every request without the reader's credentials gets 401.
class GuardedService {
 public:
  explicit GuardedService(const std::function<void(httplib::Server&)>& routes)
      : service_(routes, "127.0.0.1", [this](const httplib::Request& req, httplib::Response& res) {
          const std::lock_guard lock(mutex_);
          authorizations_.push_back(req.get_header_value("Authorization"));
          if (authorizations_.back() == kReaderLogin) return false;
          res.status = 401;
          res.set_header("WWW-Authenticate", "Basic realm=\"analysis\"");
          return true;
        }) {}

  [[nodiscard]] const Service& service() const { return service_; }
  // The endpoint of `target` with the reader's user and password written into it.
  [[nodiscard]] std::string endpoint(const std::string& target) const {
    return "http://reader:s3cret@127.0.0.1:" + std::to_string(service_.port()) + target;
  }
  [[nodiscard]] std::vector<std::string> authorizations() const {
    const std::lock_guard lock(mutex_);
    return authorizations_;
  }

  static inline const std::string kReaderLogin =
      httplib::make_basic_authentication_header("reader", "s3cret").second;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> authorizations_;
  Service service_;
};

TEST(LiveTransport, CredentialsGoWithEveryHopWithinTheOriginWhateverTheLocation) {
  std::string location;
  GuardedService guarded([&](httplib::Server& s) {
    s.Post("/audit", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 308;
      res.set_header("Location", location);
    });
    s.Post("/audit/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<body>guarded report", "text/html");
    });
  });
  const std::string port = std::to_string(guarded.service().port());
  const std::string locations[] = {
      guarded.service().url("/audit/"),
      "/audit/",
      "http://intruder:guess@127.0.0.1:" + port + "/audit/",
      "HTTP://127.0.0.1:" + port + "/audit/",
  };
  std::size_t hops = 0;
  for (const auto& form : locations) {
    location = form;
    const auto report = analyse(guarded.endpoint("/audit"), sample_request());
    ASSERT_TRUE(report.has_value()) << form << ": " << report.error().to_string();
    EXPECT_THAT(report->html, HasSubstr("</aside>guarded report")) << form;
    hops += 2;
    EXPECT_EQ(guarded.authorizations(),
              std::vector<std::string>(hops, GuardedService::kReaderLogin))
        << form;
  }
}

TEST(LiveTransport, CredentialsInTheEndpointNeverReachAnErrorTextOrALine) {
  const auto other = elsewhere("127.0.0.2");
  GuardedService guarded([&](httplib::Server& s) {
    s.Post("/failing", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    s.Post("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 308;
      res.set_header("Location", "/refused");
    });
    s.Post("/refused", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
    s.Post("/loop", [](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "/loop");
    });
    s.Post("/away", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location",
                     "http://reader:s3cret@127.0.0.2:" + std::to_string(other.port()) + "/audit");
    });
  });
  const Service& service = guarded.service();
  const std::pair<std::string, std::string> cases[] = {
      {"/failing", service.url("/failing") + ": status code 500"},
      {"/moved", service.url("/refused") + ": status code 401 (redirected from " +
                     service.url("/moved") + ")"},
      {"/loop", "the service redirected more than 5 times, the last time from " +
                    service.url("/loop") + "; nothing more was sent"},
      {"/away", "the service redirected to " + other.origin() + ", which is not " +
                    service.origin() + "; nothing was sent there"},
  };
  for (const auto& [target, detail] : cases) {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const auto report = analyse(guarded.endpoint(target), sample_request());
    const std::string lines =
        ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(report.has_value()) << target;
    EXPECT_EQ(report.error().detail, detail) << target;
    for (const std::string& shown : {report.error().to_string(), lines}) {
      EXPECT_THAT(shown, Not(HasSubstr("s3cret"))) << target;
      EXPECT_THAT(shown, Not(HasSubstr("reader"))) << target;
    }
  }
  EXPECT_EQ(other.requests(), 0);
}

TEST(LiveTransport, AServiceThatStopsSendingEndsTheExchange) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  {
    Service service([&](httplib::Server& s) {
      s.Post("/", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return released; });
        res.set_content("<body>late", "text/html");
      });
    });
    const std::atomic<bool> never{false};
    const auto answer = post_to_service(service.url("/"), "{}", 1, never,
                                        {.low_speed_time = std::chrono::seconds(1)});
    {
      const std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, AnalysisError::Kind::Transport);
    EXPECT_THAT(answer.error().detail, HasSubstr("too slow"));
  }
}

TEST(SampleTransport, BannerShowsWhatWasReadAndSchemaIsOne) {
  auto request = sample_request();
  request.schema_version = 7;
  request.model.tables[0].columns.resize(1233);
  const auto report = analyse(std::nullopt, request);
  ASSERT_TRUE(report.has_value());
  EXPECT_FALSE(report->live);
  EXPECT_EQ(report->schema_version, 1u);
  const SampleFacts facts{.file_name = request.source.file_name,
                          .file_bytes = 1234567,
                          .parts = 2,
                          .tables = 2,
                          .columns = 1234,
                          .measures = 1,
                          .relationships = 1};
  EXPECT_EQ(report->html, inject_after_body(kSampleReportPage, sample_banner(facts)));
  EXPECT_THAT(report->html,
              HasSubstr("(1,234,567 bytes, 2 container parts, 2 tables, 1234 columns"));
}

TEST(SampleTransport, EmptyModelStillGetsThePage) {
  const auto report = analyse(std::nullopt, pbix::AnalysisRequest{});
  ASSERT_TRUE(report.has_value());
  EXPECT_THAT(report->html, HasSubstr("(0 bytes, 0 container parts, 0 tables, 0 columns, 0 "
                                      "measures, 0 relationships)"));
}

TEST(AnalysisError, DisplayTexts) {
  EXPECT_EQ((AnalysisError{AnalysisError::Kind::SerializePayload, "bad"}).to_string(),
            "serialize payload: bad");
  EXPECT_EQ((AnalysisError{AnalysisError::Kind::Transport, "down"}).to_string(),
            "analysis transport: down");
}

}  // namespace
}  // namespace tessarovine::app
