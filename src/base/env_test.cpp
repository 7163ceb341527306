// Tests of the environment with DOS rules: any letter case finds a name, and every spelling
// goes when one is set or removed.
#include "base/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Env, SetAndUnsetEverySpelling) {
#ifndef _WIN32 // Windows keeps one spelling of a name
  setenv("QuorbineTestVar", "mixed", 1);
  setenv("quorbinetestvar", "lower", 1);
  env_set("QUORBINETESTVAR", "upper");
  EXPECT_EQ(std::getenv("QuorbineTestVar"), nullptr);
  EXPECT_EQ(std::getenv("quorbinetestvar"), nullptr);
#endif
  env_set("QUORBINETESTVAR", "upper");
  EXPECT_STREQ(env_lookup("QuorbineTestVar"), "upper");
  env_unset("quorbineTESTvar");
  EXPECT_EQ(env_lookup("QUORBINETESTVAR"), nullptr);
}
