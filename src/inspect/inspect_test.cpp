// Tests of how quorbine-inspect tells a file's type.
#include "inspect/inspect.h"

#include <gtest/gtest.h>

TEST(Inspect, TypeFromTheName) {
  struct {
    const char *name;
    file_type type;
  } cases[] = {
      {"LASTCALL.BBS", file_type::lastcall_bbs},
      {"/bbs/lastcall.bbs", file_type::lastcall_bbs},
      {"C:\\RA\\Config.Ra", file_type::config_ra},
      {"setup.qm", file_type::setup_qm},
      {"INBOUND.HIS", file_type::history},
      {"inb3.his", file_type::history},
      {"INB-2.HIS", file_type::history},
      {"LASTC12.QM", file_type::lastcall_qm},
      {"lastcall.qm", file_type::lastcall_qm},
      {"RA/quorbine.jnl", file_type::journal},
      {"C:\\RA\\QUORBINE.TIM", file_type::stamp},
      {"QUORBINE.TMP", file_type::unknown},
      {"INB.HIS", file_type::unknown},
      {"INBX.HIS", file_type::unknown},
      {"LASTC-.QM", file_type::unknown},
      {"notes.txt", file_type::unknown},
  };
  for (const auto &c : cases) EXPECT_EQ(type_of_name(c.name), c.type) << c.name;
  EXPECT_EQ(type_of_word("history"), file_type::history);
  EXPECT_EQ(type_of_word("journal"), file_type::journal);
  EXPECT_EQ(type_of_word("stamp"), file_type::stamp);
  EXPECT_EQ(type_of_word("HISTORY"), file_type::unknown);
}
