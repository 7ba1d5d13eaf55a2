# tessarovine_library(<short-name> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...])
# Declares the library tessarovine-<short-name> from src/**/*.cpp with its public face in
# include/, the alias tessarovine::<short-name>, and, when tests are built, one GoogleTest
# executable from tests/*_test.cpp plus the test-only helpers in tests/support/*.cpp.
function(tessarovine_library short)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  set(name tessarovine-${short})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name}
      PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    # A library that is only its public face so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(tessarovine::${short} ALIAS ${name})

  if(TESSAROVINE_BUILD_TESTS)
    file(GLOB test_sources CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
    if(test_sources)
      add_executable(${name}-tests ${test_sources})
      target_include_directories(${name}-tests PRIVATE
        ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_link_libraries(${name}-tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
      target_compile_definitions(${name}-tests PRIVATE
        TESSAROVINE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
      # ctest lists each test under its GoogleTest name alone: printed parameter values (raw
      # bytes and addresses for a struct) would change the names from build to build.
      gtest_discover_tests(${name}-tests DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
        PROPERTIES ENVIRONMENT "TESSAROVINE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    endif()
  endif()
endfunction()
