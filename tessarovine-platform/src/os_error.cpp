#include "tessarovine/platform/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace tessarovine::platform {

namespace {

// strerror_r comes in two shapes: the GNU one returns the text (which may or may not be the
// buffer), the POSIX one fills the buffer and returns a status. These overloads accept either.
[[maybe_unused]] const char* strerror_result(const char* text, const char*) { return text; }
[[maybe_unused]] const char* strerror_result(int status, const char* buffer) {
  return status == 0 ? buffer : nullptr;
}

std::string trim_trailing_space(std::string text) {
  const auto end = text.find_last_not_of(" \t\n\v\f\r");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace

std::string OsError::to_string() const { return fmt::format("{} (os error {})", message, code); }

std::string to_string(const IoError& error) {
  return std::visit([](const auto& e) { return e.to_string(); }, error);
}

OsError os_error_from_errno(int code) {
  char buffer[256] = {};
  const char* text = strerror_result(strerror_r(code, buffer, sizeof buffer), buffer);
  std::string message = text != nullptr ? text : fmt::format("Unknown error {}", code);
  return OsError{code, trim_trailing_space(std::move(message)), classify_errno(code)};
}

ErrorClass classify_errno(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return ErrorClass::NotFound;
    case EEXIST:
      return ErrorClass::Exists;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EDEADLK:
      return ErrorClass::Locked;
    case ENOSPC:
    case EDQUOT:
      return ErrorClass::DiskFull;
    case EINTR:
      return ErrorClass::Interrupted;
    default:
      return ErrorClass::Other;
  }
}

}  // namespace tessarovine::platform
