// The rule by which a run trusts what decides where it writes.
#include "caller/trust.h"

#include <gtest/gtest.h>

// Runs trust_writers over combinations of owner, group, mode and user, with no file involved, so
// the outcome does not depend on the account that runs the test.
TEST(Trust, WritersOfWhatARunReads) {
  constexpr int64_t root = 0, bbs = 1001, door = 1002;
  // Neighbouring rows differ in little, to pin one condition: group write passes for root's run
  // under group 0 with 0775, but not under group 1001 with 0664.
  struct {
    const char *what;
    uint32_t owner, group, mode;
    int64_t user;
    bool trusted;
  } cases[] = {
      {"the owner's own run, its group writing", bbs, bbs, 02775, bbs, true},
      {"the owner's own run, others writing", bbs, bbs, 0666, bbs, true},
      {"root's run, root's file", root, root, 0644, root, true},
      {"root's run, root's group writing", root, root, 0775, root, true},
      {"root's run, another group writing", root, bbs, 0664, root, false},
      {"root's run, others writing", root, root, 0666, root, false},
      {"root's run, another owner", bbs, bbs, 0644, root, false},
      {"another user's run, root's file", root, root, 0644, door, true},
      {"another user's run, root's file its group writes", root, bbs, 0664, door, false},
      {"another user's run, the owner's file", bbs, bbs, 0644, door, false},
      {"a host without owners", bbs, bbs, 0666, -1, true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(trust_writers(c.owner, c.group, c.mode, c.user), c.trusted) << c.what;
}
