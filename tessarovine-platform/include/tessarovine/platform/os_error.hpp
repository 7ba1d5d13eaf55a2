#pragma once
// Operating-system errors as values, and the pure table that sorts Linux errno values into the
// classes the program reacts to.

#include <string>
#include <variant>

namespace tessarovine::platform {

// The classes of errors the program tells apart. The Env that reports an error sorts its code
// into one, so that the program reacts to the class and never reads a native code itself:
// classify_errno below sorts Linux errno values, classify_windows_error
// (windows_files_and_registry.hpp) Win32 codes.
enum class ErrorClass {
  Other,
  NotFound,     // ENOENT, ENOTDIR
  Exists,       // EEXIST: a file already stands where one was to be made
  Locked,       // EAGAIN (EWOULDBLOCK) and EDEADLK, what a read of a locked byte range reports
  CloudFile,    // never on Linux, which has no cloud placeholders
  DiskFull,     // ENOSPC, EDQUOT
  Interrupted,  // EINTR: the call is repeated
};

// An error reported by the operating system: its native code, the system's message for it and
// its class.
struct OsError {
  int code = 0;
  std::string message;  // the system's text, trailing white space already removed
  ErrorClass error_class = ErrorClass::Other;

  // "{message} (os error {code})".
  [[nodiscard]] std::string to_string() const;
};

// The program's own failure of a write loop: a write call that accepted no bytes.
struct WriteZero {
  [[nodiscard]] std::string to_string() const { return "failed to write whole buffer"; }
};

// The program's own refusal of a file it reads whole: something other than a regular file (a
// named pipe, a device, a folder) or a file past the size the reader allows. The text names the
// file and says what was found.
struct RefusedFile {
  std::string text;
  [[nodiscard]] std::string to_string() const { return text; }
};

// What a file operation can fail with.
using IoError = std::variant<OsError, WriteZero, RefusedFile>;

[[nodiscard]] std::string to_string(const IoError& error);

// Builds the OsError of an errno value with the system's message (strerror_r), trimmed, and its
// class by classify_errno.
[[nodiscard]] OsError os_error_from_errno(int code);

// Pure table: a Linux errno value to its class; every value not named above is Other. EACCES,
// EBUSY and ETXTBSY are Other: they report a permission, a busy mount point or a running
// executable, never another program holding the file open, so calling them Locked would tell the
// user to close a program that is not the cause.
[[nodiscard]] ErrorClass classify_errno(int code);

}  // namespace tessarovine::platform
