// Names each case of a parameterised suite by its `name` field, so that a test's name says what
// its case shows and stays the same from build to build (ctest lists the names as they are).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tessarovine::formatters::dax::testing {

struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

}  // namespace tessarovine::formatters::dax::testing
