/*
 * Checks how OsError values are built from errno numbers. The text is the system's message
 * followed by the number, and unknown numbers still get a message with no trailing space or
 * newline. An IoError's text follows the alternative it holds, and classify_errno sorts numbers
 * into ErrorClass, the same class that an OsError made from that number carries.
 */
#include "tessarovine/platform/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tessarovine::platform {
namespace {

TEST(OsError, TextIsSystemMessageThenCode) {
  EXPECT_EQ(os_error_from_errno(ENOENT).to_string(), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_from_errno(ENOSPC).to_string(), "No space left on device (os error 28)");
  EXPECT_EQ(os_error_from_errno(ENOENT).code, ENOENT);
}

TEST(OsError, UnknownCodeStillHasAMessageWithoutTrailingSpace) {
  // Zero, a negative number and numbers past the known ones must all still yield a non-empty
  // message; 123456 is checked word for word below.
  for (int code : {0, EINTR, EACCES, 4095, 123456, -1}) {
    const OsError error = os_error_from_errno(code);
    ASSERT_FALSE(error.message.empty()) << code;
    EXPECT_NE(error.message.back(), ' ') << code;
    EXPECT_NE(error.message.back(), '\n') << code;
    // The suffix holds the number as it was passed, so -1 shows as "(os error -1)".
    EXPECT_TRUE(error.to_string().ends_with(" (os error " + std::to_string(code) + ")"));
  }
  EXPECT_EQ(os_error_from_errno(123456).message, "Unknown error 123456");
}

TEST(OsError, IoErrorTextIsThatOfItsKind) {
  EXPECT_EQ(to_string(IoError(WriteZero{})), "failed to write whole buffer");
  EXPECT_EQ(to_string(IoError(os_error_from_errno(EIO))), "Input/output error (os error 5)");
}

struct ErrnoCase {
  int code;
  ErrorClass expected;
};

TEST(OsError, ErrnoValuesSortIntoTheirClasses) {
  // EWOULDBLOCK may have the same value as EAGAIN; both are listed so the test holds whether or
  // not they differ.
  const ErrnoCase cases[] = {
      {ENOENT, ErrorClass::NotFound},
      {ENOTDIR, ErrorClass::NotFound},
      {EAGAIN, ErrorClass::Locked},
      {EWOULDBLOCK, ErrorClass::Locked},
      {EDEADLK, ErrorClass::Locked},
      {ENOSPC, ErrorClass::DiskFull},
      {EDQUOT, ErrorClass::DiskFull},
      {EINTR, ErrorClass::Interrupted},
      {EACCES, ErrorClass::Other},
      {EPERM, ErrorClass::Other},
      {EBUSY, ErrorClass::Other},
      {ETXTBSY, ErrorClass::Other},
      {EISDIR, ErrorClass::Other},
      {EIO, ErrorClass::Other},
      {EEXIST, ErrorClass::Exists},
      {0, ErrorClass::Other},
      // Windows numbers mean nothing to the errno table: 32 is EPIPE, 112 EHOSTDOWN on Linux.
      {32, ErrorClass::Other},
      {112, ErrorClass::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_errno(c.code), c.expected) << c.code;
    EXPECT_EQ(os_error_from_errno(c.code).error_class, c.expected) << c.code;  // it travels along
  }
}

}  // namespace
}  // namespace tessarovine::platform
