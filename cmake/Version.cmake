# The product's version is the project version of the top CMakeLists.txt. The code reads it from
# a generated header, tessarovine/version.hpp, through the target tessarovine::version.
set(version_include ${PROJECT_BINARY_DIR}/generated/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.hpp.in ${version_include}/tessarovine/version.hpp
  @ONLY)
add_library(tessarovine-version INTERFACE)
target_include_directories(tessarovine-version INTERFACE ${version_include})
add_library(tessarovine::version ALIAS tessarovine-version)
