#pragma once
// A piece of work handed to another thread or to the main loop; it may own move-only values
// such as an Invocation.

#include <functional>

namespace tessarovine::shell {

using Task = std::move_only_function<void()>;

}  // namespace tessarovine::shell
