#pragma once
// For tests of the modes files are created with: sets the process's umask for the life of the
// object. Test-only (target tessarovine::platform-testing); the umask is the whole process's, so
// such a test makes no files on other threads meanwhile.

#include <sys/stat.h>

namespace tessarovine::platform::testing {

class Umask {
 public:
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t previous_;
};

}  // namespace tessarovine::platform::testing
