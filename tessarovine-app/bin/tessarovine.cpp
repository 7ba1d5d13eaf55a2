// The program's entry: the real OS, the embedded front end, the arguments.

#include <string_view>
#include <vector>

#include "tessarovine/app/startup.hpp"

namespace tessarovine::app {
shell::AssetTable frontend_assets();
}

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tessarovine::app::run_program(args, tessarovine::platform::Env::system(),
                                       tessarovine::app::frontend_assets());
}
