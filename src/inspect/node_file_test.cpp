// Tests of the node file's reading, by systemd's rules for an EnvironmentFile=.
#include "inspect/node_file.h"

#include <gtest/gtest.h>

using vars = std::vector<std::pair<std::string, std::string>>;

TEST(NodeFile, ReadAsSystemdReadsAnEnvironmentFile) {
  struct {
    const char *text;
    vars want;
  } cases[] = {
      {"RA='C:\\RA'\nQM=\"C:\\\\QM\"\n", {{"RA", "C:\\RA"}, {"QM", "C:\\QM"}}},
      {"# comment\n; comment too\n\n  TASK = 1  \n", {{"TASK", "1"}}},
      {"#DOSDRIVE_M=/srv/bbs/mailer\nDOSDRIVE_C=/srv/bbs/node1",
       {{"DOSDRIVE_C", "/srv/bbs/node1"}}},
      {"QM=C:\\QM\n", {{"QM", "C:QM"}}}, // unquoted, '\' takes the next character
      {"QUORBINE_SWITCHES='/lastcall /textfile=CALLERS.TXT'",
       {{"QUORBINE_SWITCHES", "/lastcall /textfile=CALLERS.TXT"}}},
      {"A=one \\\n two\nB=\"x\\y\\$z\"\n", {{"A", "one  two"}, {"B", "x\\y$z"}}},
      {"TASK=1\nTASK=2\nNOEQUALS\nEMPTY=\n", {{"TASK", "2"}, {"EMPTY", ""}}},
      {"A='it''s'\r\nB=x # not a comment\r\n", {{"A", "its"}, {"B", "x # not a comment"}}},
  };
  // Order counts in this comparison: in the TASK case the second TASK erases the first pair and is
  // appended. The text is streamed so that a failing case names itself.
  for (const auto &c : cases) EXPECT_EQ(node_file_parse(c.text).vars, c.want) << c.text;
  node_file f = node_file_parse("export RA=C:\\RA\n1X=y\nOK=1\n");
  // Both refused names leave their values behind: "export RA" holds a blank and "1X" starts with a
  // digit, so just their names land in ignored, in file order.
  EXPECT_EQ(f.vars, (vars{{"OK", "1"}}));
  EXPECT_EQ(f.ignored, (std::vector<std::string>{"export RA", "1X"}));
}

TEST(NodeFile, SwitchesSplitAsAnExecStartLineSplitsThem) {
  using words = std::vector<std::string>;
  EXPECT_EQ(node_file_words(" /lastcall\t/textfile=CALLERS.TXT "),
            (words{"/lastcall", "/textfile=CALLERS.TXT"}));
  // A quote that opens inside a word does not start a new one, so /t= and the quoted text with its
  // blank stay one word.
  EXPECT_EQ(node_file_words("/t=\"MY CALLS.TXT\" '/l'"), (words{"/t=MY CALLS.TXT", "/l"}));
  EXPECT_EQ(node_file_words(""), words{});
}
