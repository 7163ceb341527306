// Tests of the usage lists and the generic usage screen, byte for byte.
#include "caller/run.h"
#include "fixtures.h"
#include "getpar/getpar.h"

#include <gtest/gtest.h>

#include <string>

namespace {
uint16_t flag;
char text[81];
run_switches program; // the program's own table
getpar_entry *driver_table = program.table;
const char driver_switches[] = "  /[no]lastcall          Add user to QM's LASTCALL.QM file\r\n"
                               "  /textfile=<file>       Add user to specified textfile\r\n";

int16_t noop(int16_t, char **) {
  return 0;
}
getpar_entry mixed_table[] = {
    {"both", GP_NO | GP_UN, &flag, 2, 1, nullptr, "b"},
    {"name", GP_VALUE | GP_STRING, text, 81, 0, nullptr, "n"},
    {"bare", 0, &flag, 2, 1, nullptr, nullptr},
    {"secret", GP_HIDDEN, &flag, 2, 1, nullptr, "never shown"},
    {"exactly-24-widths", GP_NO, &flag, 2, 1, nullptr, "h"}, // 3 + 4 + 17 = 24
    {"a-much-longer-switch-name", 0, &flag, 2, 1, nullptr, "h"},
    {"go", GP_COMMAND, noop, 0, 0, nullptr, "Go somewhere"},
    {"src", GP_PARAM | GP_STRING, text, 81, 0, nullptr, "Source"},
    {"dst", GP_PARAM | GP_STRING, text, 81, 0, nullptr, nullptr},
    {"n3", GP_PARAM | GP_STRING | GP_HIDDEN, text, 81, 0, nullptr, nullptr},
    {nullptr, 0, {}, 0, 0, nullptr, nullptr},
};
} // namespace

TEST(Usage, DriverSwitchList) {
  console_capture con;
  EXPECT_EQ(getpar_switch_list(driver_table), 0);
  EXPECT_EQ(con.text(), driver_switches);
}

TEST(Usage, GenericScreenForTheDriverTable) {
  console_capture con;
  EXPECT_EQ(getpar_usage(driver_table), 2);
  EXPECT_EQ(con.text(), std::string("usage:\r\n  PrgName [switches]\r\n\r\nswitches:\r\n") +
                            driver_switches + "\r\n");
}

TEST(Usage, EveryKindOfRow) {
  console_capture con;
  EXPECT_EQ(getpar_usage(mixed_table), 2);
  EXPECT_EQ(con.text(), "usage:\r\n"
                        "  PrgName [switches] [command] [param1] [param2] [param3]\r\n"
                        "\r\nswitches:\r\n"
                        "  /[no][un]both          b\r\n"
                        "  /name=<name>           n\r\n"
                        "  /bare\r\n"
                        "  /[no]exactly-24-widths h\r\n"
                        "  /a-much-longer-switch-name h\r\n"
                        "\r\ncommands:\r\n"
                        "  go                     Go somewhere\r\n"
                        "\r\nparameters:\r\n"
                        "  src                    Source\r\n"
                        "  dst\r\n"
                        "\r\n");
}

namespace {
getpar_entry lined_table[] = {
    {"usage", GP_USAGE_LINE, "TOOL [switches] file", 0, 0, nullptr, nullptr},
    {"usage2", GP_USAGE_LINE, "TOOL ?", 0, 0, nullptr, nullptr},
    {"help", GP_HELP, &flag, 2, 1, nullptr, "Show this"},
    {nullptr, 0, {}, 0, 0, nullptr, nullptr},
};
} // namespace

TEST(Usage, UsageLinesReplaceTheSummaryAndEnableTheQuestionMark) {
  const char screen[] = "usage:\r\n  TOOL [switches] file\r\n  TOOL ?\r\n"
                        "\r\nswitches:\r\n  /help                  Show this\r\n\r\n";
  for (const char *word : {"/?", "-h"}) {
    console_capture con;
    std::string prog = "p", w = word;
    char *argv[] = {prog.data(), w.data()};
    int16_t index = 1;
    EXPECT_EQ(getpar(lined_table, argv, index, 2), 2) << word;
    EXPECT_EQ(con.text(), screen) << word;
  }
}

TEST(Usage, RepeatCharIsCapped) {
  EXPECT_EQ(std::string(repeat_char('-', 200)), std::string(127, '-'));
  EXPECT_EQ(std::string(repeat_char(' ', 3)), "   ");
  EXPECT_EQ(std::string(repeat_char('x', 0)), "");
}
