#pragma once
// A fixture for tests that set fields of the global setup record: each test
// starts and ends with a fresh, zero-filled one.
#include <gtest/gtest.h>

#include "foundation/setup_file.h"

namespace veldra::testing {

class FreshSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSetupForTests(); }
  void TearDown() override { ResetSetupForTests(); }
};

}  // namespace veldra::testing
