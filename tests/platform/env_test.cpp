#include "platform/env.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace veldra::platform {
namespace {

class EnvTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetEnvForTests(); }
};

// An override hides the process environment both ways: a value where none
// is set, and "unset" where one is; a reset shows the real one again.
TEST_F(EnvTest, OverridesHideTheProcessEnvironment) {
  ASSERT_EQ(::setenv("VELDRA_ENV_TEST", "real", 1), 0);
  EXPECT_EQ(GetEnv("VELDRA_ENV_TEST"), "real");
  SetEnvForTests("VELDRA_ENV_TEST", std::nullopt);
  EXPECT_FALSE(HasEnv("VELDRA_ENV_TEST"));
  EXPECT_EQ(GetEnv("VELDRA_ENV_TEST"), "");
  SetEnvForTests("VELDRA_ENV_OTHER", "");
  EXPECT_TRUE(HasEnv("VELDRA_ENV_OTHER")) << "set, though empty";
  EXPECT_EQ(GetEnv("VELDRA_ENV_OTHER"), "");
  ResetEnvForTests();
  EXPECT_EQ(GetEnv("VELDRA_ENV_TEST"), "real");
  EXPECT_FALSE(HasEnv("VELDRA_ENV_OTHER"));
  ::unsetenv("VELDRA_ENV_TEST");
  EXPECT_FALSE(HasEnv("VELDRA_ENV_TEST"));
}

TEST_F(EnvTest, ProgramPathIsTheRunningProgramUnlessSet) {
  const std::string own = ProgramPath();
  EXPECT_NE(own.find("t_platform_env_test"), std::string::npos) << own;
  SetProgramPath("/opt/veldra/bin/veldra");
  EXPECT_EQ(ProgramPath(), "/opt/veldra/bin/veldra");
  SetProgramPath(own);
}

}  // namespace
}  // namespace veldra::platform
