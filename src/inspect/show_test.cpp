// Tests of quorbine-inspect's output helpers: JSON texts, host texts, dates.
#include "inspect/show.h"

#include <gtest/gtest.h>

TEST(Show, JsonAndHostTexts) {
  // Records are code page 437; host texts keep their UTF-8 and decode only what is not.
  EXPECT_EQ(json_text("J\x81rgen", true), "\"J\xC3\xBCrgen\"");
  EXPECT_EQ(json_text("/srv/J\xC3\xBCrgen", false), "\"/srv/J\xC3\xBCrgen\"");
  EXPECT_EQ(json_text("C:\\K\x94LN", false), "\"C:\\\\K\xC3\xB6LN\"");
  EXPECT_EQ(json_text("a\"\x1B", false), "\"a\\\"\\u001b\"");
  // A C1 control in a host text's UTF-8 is escaped as JSON writes it; in a record's code page
  // 437 the same bytes are a box corner and a cent sign.
  EXPECT_EQ(json_text("a\xC2\x9B"
                      "2J\xC2\x85",
                      false),
            "\"a\\u009b2J\\u0085\"");
  EXPECT_EQ(json_text("a\xC2\x9B", true), "\"a\xE2\x94\xAC\xC2\xA2\"");
  EXPECT_EQ(host_shown("/srv/a\xC2\x9B"
                       "2J"),
            "/srv/a\\xC2\\x9B"
            "2J");
  EXPECT_EQ(json_list({"a", "b\x81"}, true), "[\"a\",\"b\xC3\xBC\"]");
  EXPECT_EQ(json_list({}), "[]");
  EXPECT_EQ(host_shown("/srv/J\xC3\xBCrgen\x1B[2J\x94"), "/srv/J\xC3\xBCrgen\\x1B[2J\xC3\xB6");
  EXPECT_EQ(lines_of("a\r\nb\r\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(lines_of("a\r\nb"), (std::vector<std::string>{"a", "b"}));
}

TEST(Show, Dates) {
  // 2026-12-22 00:10:02 packed: (46 << 9 | 12 << 5 | 22), (0 << 11 | 10 << 5 | 1)
  EXPECT_EQ(dos_moment_text(46 << 9 | 12 << 5 | 22, 10 << 5 | 1), "2026-12-22T00:10:02");
  EXPECT_EQ(dos_moment_text(46 << 9 | 12 << 5 | 22, 10 << 5 | 1, ' '), "2026-12-22 00:10:02");
  EXPECT_EQ(utc_text(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_text(1797897602500000000LL), "2026-12-22T00:00:02.5Z");
  EXPECT_EQ(utc_text(1797897602000000001LL), "2026-12-22T00:00:02.000000001Z");
  EXPECT_EQ(utc_text(-1), "1969-12-31T23:59:59.999999999Z");
}
