#include "live_transport.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <charconv>
#include <memory>
#include <mutex>

#include "tessarovine/platform/text.hpp"

namespace tessarovine::app {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlText {
  void operator()(char* text) const { curl_free(text); }
};

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

AnalysisError transport(std::string detail) {
  return AnalysisError{AnalysisError::Kind::Transport, std::move(detail)};
}

// A URL as it may be shown: credentials written into it are dropped, and a text that does not
// read as a URL is not shown at all, since it could hold them in a form not recognised.
std::string shown_url(const char* url) {
  const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url,
                              CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return "a URL that could not be read";
  }
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
    return "a URL that could not be read";
  }
  const std::unique_ptr<char, CurlText> owned(text);
  return owned.get();
}

// What a redirect may not leave: the scheme, the host with the zone of an IPv6 address (the
// same link-local address on two links can be two machines) and the port (the scheme's default
// when the URL names none), so the model is sent nowhere but to the service the user configured.
struct Origin {
  std::string scheme;
  std::string host;  // an IPv6 address in brackets, without its zone
  std::string zone;  // empty when the host has none; compared exactly, as interface names are
  std::string port;  // as the URL names it; empty when it names none
  std::string port_in_effect;

  [[nodiscard]] bool operator==(const Origin& other) const {
    return scheme == other.scheme && host == other.host && zone == other.zone &&
           port_in_effect == other.port_in_effect;
  }
  [[nodiscard]] std::string text() const {
    // The zone as a URL writes it, inside the brackets after "%25".
    const std::string shown_host =
        zone.empty() ? host : fmt::format("{}%25{}]", host.substr(0, host.size() - 1), zone);
    return port.empty() ? fmt::format("{}://{}", scheme, shown_host)
                        : fmt::format("{}://{}:{}", scheme, shown_host, port);
  }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  const std::unique_ptr<char, CurlText> owned(text);
  return std::string(owned.get());
}

std::optional<Origin> origin_of(CURLU* url) {
  auto scheme = url_part(url, CURLUPART_SCHEME);
  auto host = url_part(url, CURLUPART_HOST);
  auto port_in_effect = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host) return std::nullopt;
  // Scheme and host compare without regard to letter case, so both are kept in lower case.
  return Origin{platform::ascii_lowercase(*scheme), platform::ascii_lowercase(*host),
                url_part(url, CURLUPART_ZONEID).value_or(""),
                url_part(url, CURLUPART_PORT).value_or(""), port_in_effect.value_or("")};
}

// Gives `url` the user and password of `credentials`, or none where it has none.
bool copy_credentials(CURLU* credentials, CURLU* url) {
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    const auto value = url_part(credentials, part);
    if (curl_url_set(url, part, value ? value->c_str() : nullptr, 0) != CURLUE_OK) return false;
  }
  return true;
}

struct Receiver {
  CURL* handle = nullptr;
  std::string body;
  bool too_long = false;
};

bool is_success(long status) { return status >= 200 && status <= 299; }
bool is_redirect(long status) { return status >= 300 && status <= 399; }

// Keeps at most kMaxReportBytes; the body of a response that is no success, a redirect's
// included, is not read at all.
std::size_t receive(char* data, std::size_t size, std::size_t count, void* context) {
  auto& receiver = *static_cast<Receiver*>(context);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(receiver.handle, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success(status)) return 0;
  if (n > kMaxReportBytes - receiver.body.size()) {
    receiver.too_long = true;
    return 0;
  }
  receiver.body.append(data, n);
  return n;
}

// A non-zero answer makes libcurl abandon the exchange.
int check_cancel(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(cancel)->load(std::memory_order_relaxed) ? 1 : 0;
}

// The Location of the response just received, when it names one.
std::optional<std::string> location_of(CURL* handle) {
  curl_header* header = nullptr;
  if (curl_easy_header(handle, "location", 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
      header->value[0] == '\0') {
    return std::nullopt;
  }
  return std::string(header->value);
}

std::uint32_t answered_schema(CURL* handle, std::uint32_t request_schema_version) {
  curl_header* header = nullptr;
  // Request -1: the headers of the final response, after any redirects.
  if (curl_easy_header(handle, "x-schema-version", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) {
    return request_schema_version;
  }
  return read_schema_version(header->value).value_or(request_schema_version);
}

}  // namespace

std::optional<std::uint32_t> read_schema_version(std::string_view value) {
  constexpr std::string_view kBlanks = " \t";
  const auto first = value.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::nullopt;
  value = value.substr(first, value.find_last_not_of(kBlanks) - first + 1);
  if (value.front() == '+') value.remove_prefix(1);
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

std::expected<std::string, AnalysisError> redirect_target(std::string_view endpoint,
                                                          std::string_view asked,
                                                          std::string_view location) {
  const std::unique_ptr<CURLU, UrlDeleter> service(curl_url());
  const std::unique_ptr<CURLU, UrlDeleter> target(curl_url());
  if (!service || !target) return std::unexpected(transport("could not read the redirect"));
  // libcurl itself takes a URL without a scheme as http.
  const auto allowed = curl_url_set(service.get(), CURLUPART_URL, std::string(endpoint).c_str(),
                                    CURLU_GUESS_SCHEME) == CURLUE_OK
                           ? origin_of(service.get())
                           : std::nullopt;
  if (!allowed) return std::unexpected(transport("could not read the service's URL"));
  // Any scheme parses, so that one which is not the service's is refused by name.
  if (curl_url_set(target.get(), CURLUPART_URL, std::string(asked).c_str(), CURLU_GUESS_SCHEME) !=
          CURLUE_OK ||
      curl_url_set(target.get(), CURLUPART_URL, std::string(location).c_str(),
                   CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::unexpected(
        transport("the service redirected to a Location that is not a URL; nothing was sent "
                  "there"));
  }
  const auto origin = origin_of(target.get());
  if (!origin || *origin != *allowed) {
    auto shown = url_part(target.get(), CURLUPART_URL);
    return std::unexpected(transport(fmt::format(
        "the service redirected to {}, which is not {}; nothing was sent there",
        origin ? origin->text() : shown_url(shown.value_or("").c_str()), allowed->text())));
  }
  if (!copy_credentials(service.get(), target.get())) {
    return std::unexpected(transport("could not read the redirect"));
  }
  auto url = url_part(target.get(), CURLUPART_URL);
  if (!url) return std::unexpected(transport("could not read the redirect"));
  return std::move(*url);
}

std::expected<LiveAnswer, AnalysisError> post_to_service(std::string_view endpoint,
                                                         std::string_view body,
                                                         std::uint32_t request_schema_version,
                                                         const std::atomic<bool>& cancel,
                                                         const LiveLimits& limits) {
  init_curl_once();
  const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(transport("could not create an HTTP client"));
  CURL* handle = easy.get();

  const std::string schema_header = fmt::format("x-tessarovine-schema: {}", request_schema_version);
  std::unique_ptr<curl_slist, ListDeleter> headers;
  // "Expect:" asks for no 100-continue round trip; it sends nothing itself.
  for (const char* line : {"content-type: application/json", schema_header.c_str(), "Expect:"}) {
    curl_slist* longer = curl_slist_append(headers.get(), line);
    if (longer == nullptr) return std::unexpected(transport("could not build the request headers"));
    (void)headers.release();
    headers.reset(longer);
  }

  const std::string url(endpoint);
  char error_text[CURL_ERROR_SIZE] = {};
  Receiver receiver;
  receiver.handle = handle;
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, not by libcurl, so that none leaves the service's origin.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(limits.low_speed_time.count()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &receiver);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, check_cancel);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &cancel);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

  std::string asked = url;
  int redirects = 0;
  CURLcode code = CURLE_OK;
  long status = 0;
  for (;;) {
    curl_easy_setopt(handle, CURLOPT_URL, asked.c_str());
    code = curl_easy_perform(handle);
    if (code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(transport("cancelled"));
    status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    const auto location = is_redirect(status) ? location_of(handle) : std::nullopt;
    if (!location) break;
    if (redirects == kMaxRedirects) {
      return std::unexpected(
          transport(fmt::format("the service redirected more than {} times, the last time from {}; "
                                "nothing more was sent",
                                kMaxRedirects, shown_url(asked.c_str()))));
    }
    auto next = redirect_target(url, asked, *location);
    if (!next) return std::unexpected(std::move(next.error()));
    // As libcurl follows a POST: 301, 302 and 303 ask again with GET and no body; 307, 308 and
    // the other codes repeat the POST with its body.
    if (status == 301 || status == 302 || status == 303) {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    asked = std::move(*next);
    ++redirects;
  }

  if (status != 0 && !is_success(status)) {
    const char* final_url = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &final_url);
    std::string text =
        fmt::format("{}: status code {}", shown_url(final_url ? final_url : url.c_str()), status);
    if (redirects > 0) text += fmt::format(" (redirected from {})", shown_url(url.c_str()));
    return std::unexpected(transport(std::move(text)));
  }
  if (receiver.too_long) {
    return std::unexpected(
        transport(fmt::format("the report page is longer than {} bytes", kMaxReportBytes)));
  }
  if (code != CURLE_OK) {
    return std::unexpected(
        transport(error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
  }
  return LiveAnswer{platform::lossy_utf8(receiver.body),
                    answered_schema(handle, request_schema_version)};
}

}  // namespace tessarovine::app
