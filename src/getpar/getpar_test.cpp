// Tests of GETPAR matching and values, as tables of words and expected results.
#include "caller/run.h"
#include "getpar/getpar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The program's own table, and its targets.
run_switches program;
getpar_entry *driver_table = program.table;
uint16_t &want_lastcall = program.lastcall;
char *const textfile_name = program.textfile;
constexpr size_t textfile_room = sizeof program.textfile; // a NUL behind the longest value

struct outcome {
  int16_t result;
  int16_t index;
  std::string message; // recorded message, when an error was recorded
};

// Runs getpar over the words after a program name.
outcome parse(getpar_entry *table, std::vector<std::string> words) {
  words.insert(words.begin(), "prog");
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  getpar_error(0, nullptr);
  int16_t index = 1;
  int16_t r = getpar(table, argv.data(), index, int16_t(argv.size()));
  return {r, index, getpar_last_error ? getpar_last_message : ""};
}

} // namespace

TEST(Getpar, DriverTable) {
  struct {
    std::vector<std::string> words;
    int16_t result, index;
    uint16_t lastcall;
    const char *textfile;
    const char *message;
  } cases[] = {
      {{}, 0, 1, 0, "", ""},
      {{"/lastcall"}, 0, 2, 1, "", ""},
      {{"-l"}, 0, 2, 1, "", ""},
      {{"/LAST"}, 0, 2, 1, "", ""},
      {{"/lastcall", "/nolastcall"}, 0, 3, 0, "", ""},
      {{"/lastcall", "-nol"}, 0, 3, 0, "", ""},
      {{"/lastcall", "/no"}, 0, 3, 0, "", ""}, // the empty candidate negates lastcall
      {{"/lastcall=yes"}, 0, 2, 1, "", ""},    // a flag ignores its value
      {{"/textfile=Callers.Txt"}, 0, 2, 0, "Callers.Txt", ""},
      {{"/TEXTFILE=Callers.Txt"}, 0, 2, 0, "Callers.Txt", ""},
      {{"-t:NAME"}, 0, 2, 0, "NAME", ""},
      {{"/textfile=c:\\log.txt"}, 0, 2, 0, "c:\\log.txt", ""},
      {{"/textfile:c:\\log.txt"}, 0, 2, 0, "c:\\log.txt", ""},
      {{"/textfile=a=b"}, 0, 2, 0, "a=b", ""},
      {{"/textfile="}, 0, 2, 0, "", ""},
      {{"/textfile"}, -103, 1, 0, "", "Switch 'textfile' is required to have a value"},
      {{"/t"}, -103, 1, 0, "", "Switch 'textfile' is required to have a value"},
      {{"/x"}, -102, 1, 0, "", "Unknown switch specified: 'x'"},
      {{"/X"}, -102, 1, 0, "", "Unknown switch specified: 'x'"},
      {{"/?"}, -102, 1, 0, "", "Unknown switch specified: '?'"},
      {{"--lastcall"}, -102, 1, 0, "", "Unknown switch specified: '-lastcall'"},
      {{"/nolastcall=1"}, -102, 1, 0, "", "Unknown switch specified: 'nolastcall'"},
      {{"/notextfile"}, -102, 1, 0, "", "Unknown switch specified: 'notextfile'"},
      {{"/lastcallx"}, -102, 1, 0, "", "Unknown switch specified: 'lastcallx'"},
      {{"/"}, -101, 1, 0, "", "Ambiguos switch specified: ''"},
      {{"-"}, -101, 1, 0, "", "Ambiguos switch specified: ''"},
      {{"/=x"}, -101, 1, 0, "", "Ambiguos switch specified: ''"},
      {{"/lastcall", "stray", "/x"}, 1, 2, 1, "", ""}, // later words are not examined
      {{""}, 1, 1, 0, "", ""},
  };
  for (const auto &c : cases) {
    want_lastcall = 0;
    std::memset(textfile_name, 'z', textfile_room);
    textfile_name[0] = '\0';
    outcome o = parse(driver_table, c.words);
    std::string what = c.words.empty() ? "(none)" : c.words[0];
    EXPECT_EQ(o.result, c.result) << what;
    EXPECT_EQ(o.index, c.index) << what;
    EXPECT_EQ(want_lastcall, c.lastcall) << what;
    EXPECT_STREQ(textfile_name, c.textfile) << what;
    EXPECT_EQ(o.message, c.message) << what;
  }
}

TEST(Getpar, TextValuesAreCutAndZeroFilled) {
  std::string value(100, 'v');
  std::memset(textfile_name, 'z', textfile_room);
  ASSERT_EQ(parse(driver_table, {"/textfile=" + value}).result, 0);
  EXPECT_EQ(std::string(textfile_name), value.substr(0, textfile_room - 1));
  EXPECT_EQ(textfile_name[textfile_room - 1], '\0');
  std::memset(textfile_name, 'z', textfile_room);
  ASSERT_EQ(parse(driver_table, {"/textfile=ab"}).result, 0);
  for (size_t i = 2; i < textfile_room; i++) ASSERT_EQ(textfile_name[i], '\0') << i;
}

TEST(Getpar, LongAndEmptyWords) {
  std::string huge = "/" + std::string(300, 'l');
  EXPECT_EQ(parse(driver_table, {huge}).result, -102);
  std::string long_value = "/t=" + std::string(300, 'q');
  EXPECT_EQ(parse(driver_table, {long_value}).result, 0);
  EXPECT_EQ(std::strlen(textfile_name), textfile_room - 1);
  outcome o = parse(driver_table, {"/" + std::string(300, 'n')});
  EXPECT_EQ(o.result, -102);
  EXPECT_EQ(o.message.size(), 255u); // the message is cut to its buffer
}

TEST(Getpar, IndexAtOrBeyondTheEndDoesNothing) {
  char prog[] = "prog", word[] = "/x";
  char *argv[] = {prog, word};
  int16_t index = 2;
  EXPECT_EQ(getpar(driver_table, argv, index, 2), 0);
  EXPECT_EQ(index, 2);
  index = 5;
  EXPECT_EQ(getpar(driver_table, argv, index, 2), 0);
  EXPECT_EQ(index, 5);
}

namespace {
uint8_t u8;
uint16_t u16;
uint32_t u32;
int16_t s16;
int32_t s32;
char ch;
char word_buf[8];
uint8_t odd[3];
uint32_t flags4;
uint8_t flags1;

getpar_entry value_table[] = {
    {"byte", GP_VALUE | GP_UNSIGNED, &u8, 1, 0, nullptr, nullptr},
    {"word", GP_VALUE | GP_UNSIGNED, &u16, 2, 0, nullptr, nullptr},
    {"dword", GP_VALUE | GP_UNSIGNED, &u32, 4, 0, nullptr, nullptr},
    {"signed", GP_VALUE | GP_SIGNED, &s16, 2, 0, nullptr, nullptr},
    {"long", GP_VALUE | GP_SIGNED, &s32, 4, 0, nullptr, nullptr},
    {"hex", GP_VALUE | GP_HEX, &u32, 4, 0, nullptr, nullptr},
    {"xbyte", GP_VALUE | GP_HEX, &u8, 1, 0, nullptr, nullptr},
    {"char", GP_VALUE | GP_CHAR | GP_UPPER, &ch, 1, 0, nullptr, nullptr},
    {"lchar", GP_VALUE | GP_CHAR | GP_LOWER, &ch, 1, 0, nullptr, nullptr},
    {"upper", GP_VALUE | GP_STRING | GP_UPPER | GP_LOWER | GP_NO, word_buf, 8, 0, nullptr, nullptr},
    {"lower", GP_VALUE | GP_STRING | GP_LOWER, word_buf, 8, 0, nullptr, nullptr},
    {"both", GP_VALUE | GP_STRING | GP_SIGNED, word_buf, 8, 0, nullptr, nullptr},
    {"nokind", GP_VALUE, &u32, 4, 0, nullptr, nullptr},
    {"badsize", GP_VALUE | GP_SIGNED, odd, 3, 0, nullptr, nullptr},
    {"oddflag", GP_UN, odd, 3, 1, nullptr, nullptr},
    {"flag4", GP_UN, &flags4, 4, 0x80000001, nullptr, nullptr},
    {"f1", GP_NO, &flags1, 1, 0x1F0, nullptr, nullptr},
    {nullptr, 0, {}, 0, 0, nullptr, nullptr},
};
} // namespace

TEST(Getpar, NumberValues) {
  struct {
    const char *word;
    void *target;
    int size;
    uint32_t stored;
  } cases[] = {
      {"/signed=-1", &s16, 2, 0xFFFF},
      {"/signed=70000", &s16, 2, 4464},
      {"/signed=  +12x", &s16, 2, 12},
      {"/long=99999999999", &s32, 4, 2147483647},
      {"/long=-99999999999", &s32, 4, 0x80000000},
      {"/long=-2147483648", &s32, 4, 0x80000000},
      {"/word=12abc", &u16, 2, 12},
      {"/word=abc", &u16, 2, 0},
      {"/word=", &u16, 2, 0},
      {"/word=\t 7", &u16, 2, 7},
      {"/dword=4294967295", &u32, 4, 4294967295u},
      {"/dword=4294967296", &u32, 4, 4294967295u},
      {"/dword=-1", &u32, 4, 4294967295u},
      {"/byte=300", &u8, 1, 44},
      {"/hex=0x1F", &u32, 4, 31},
      {"/hex=1f", &u32, 4, 31},
      {"/hex=1F", &u32, 4, 31},
      {"/hex=-1", &u32, 4, 0xFFFFFFFF},
      {"/hex=0xg", &u32, 4, 0},
      {"/hex=123456789", &u32, 4, 0xFFFFFFFF},
      {"/xbyte=1ff", &u8, 1, 0xFF},
  };
  for (const auto &c : cases) {
    u8 = 0xAA;
    u16 = 0xAAAA;
    u32 = 0xAAAAAAAA;
    s16 = 0x5555;
    s32 = 0x55555555;
    ASSERT_EQ(parse(value_table, {c.word}).result, 0) << c.word;
    uint32_t got = c.size == 1   ? *static_cast<uint8_t *>(c.target)
                   : c.size == 2 ? *static_cast<uint16_t *>(c.target)
                                 : *static_cast<uint32_t *>(c.target);
    EXPECT_EQ(got, c.stored) << c.word;
  }
}

TEST(Getpar, CharactersTextsAndCase) {
  ASSERT_EQ(parse(value_table, {"/char=quux"}).result, 0);
  EXPECT_EQ(ch, 'Q');
  ASSERT_EQ(parse(value_table, {"/lchar=Q"}).result, 0);
  EXPECT_EQ(ch, 'q');
  ASSERT_EQ(parse(value_table, {"/char="}).result, 0);
  EXPECT_EQ(ch, '\0');
  ASSERT_EQ(parse(value_table, {"/upper=MiXed"}).result, 0); // GP_UPPER wins over GP_LOWER
  EXPECT_STREQ(word_buf, "MIXED");
  ASSERT_EQ(parse(value_table, {"/lower=MiXed"}).result, 0);
  EXPECT_STREQ(word_buf, "mixed");
  ASSERT_EQ(parse(value_table, {"/both=123"}).result, 0); // text comes first among the kinds
  EXPECT_STREQ(word_buf, "123");
  ASSERT_EQ(parse(value_table, {"/noupper"}).result, 0); // a negated text is zeroed whole
  for (char c : word_buf) EXPECT_EQ(c, '\0');
}

TEST(Getpar, FlagsOfEverySize) {
  flags4 = 0x10;
  ASSERT_EQ(parse(value_table, {"/flag4"}).result, 0);
  EXPECT_EQ(flags4, 0x80000011u);
  ASSERT_EQ(parse(value_table, {"/unflag4"}).result, 0);
  EXPECT_EQ(flags4, 0x10u);
  flags1 = 0x01;
  ASSERT_EQ(parse(value_table, {"/f1"}).result, 0); // only the low byte of the mask counts
  EXPECT_EQ(flags1, 0xF1);
  ASSERT_EQ(parse(value_table, {"/nof1"}).result, 0);
  EXPECT_EQ(flags1, 0x01);
  want_lastcall = 0xFFFE;
  ASSERT_EQ(parse(driver_table, {"/lastcall"}).result, 0);
  EXPECT_EQ(want_lastcall, 0xFFFF);
  ASSERT_EQ(parse(driver_table, {"/nolastcall"}).result, 0);
  EXPECT_EQ(want_lastcall, 0xFFFE); // other bits untouched
}

TEST(Getpar, SizeAndValueErrors) {
  struct {
    const char *word;
    int16_t result;
    const char *message;
  } cases[] = {
      {"/nokind=1", -104, "GETPAR value error, switch 'nokind'"},
      {"/badsize=1", -104, "GETPAR size error, switch 'badsize'"},
      {"/oddflag", -104, "GETPAR size error, switch 'oddflag'"},
      {"/unoddflag", -104, "GETPAR size error, switch 'oddflag'"},
      {"/by", -103, "Switch 'byte' is required to have a value"},
      {"/b", -101, "Ambiguos switch specified: 'b'"},          // byte, badsize, both
      {"/nobyte", -102, "Unknown switch specified: 'nobyte'"}, // byte has no GP_NO
  };
  for (const auto &c : cases) {
    std::memset(odd, 7, sizeof odd);
    outcome o = parse(value_table, {c.word});
    EXPECT_EQ(o.result, c.result) << c.word;
    EXPECT_EQ(o.message, c.message) << c.word;
    EXPECT_EQ(odd[0] + odd[1] + odd[2], 21) << c.word; // target unchanged
  }
}

namespace {
int16_t run_count, run_words;
std::string run_first;
int16_t run_handler(int16_t count, char **words) {
  run_count++;
  run_words = count;
  run_first = words[0];
  return 42;
}
int16_t show_handler(int16_t, char **) {
  return 7;
}
char p1[16], p2[16];
int16_t p3;

getpar_entry command_table[] = {
    {"run", GP_COMMAND, run_handler, 0, 0, nullptr, "Run it"},
    {"rundown", GP_COMMAND, show_handler, 0, 0, nullptr, nullptr},
    {"show", GP_COMMAND, run_handler, 0, 0, nullptr, nullptr},
    {"verbose", GP_NO | GP_UN, &u16, 2, 1, nullptr, nullptr},
    {nullptr, 0, {}, 0, 0, nullptr, nullptr},
};
getpar_entry param_table[] = {
    {"show", GP_COMMAND, show_handler, 0, 0, nullptr, nullptr},
    {"first", GP_PARAM | GP_STRING | GP_UPPER, p1, 16, 0, nullptr, nullptr},
    {"second", GP_PARAM | GP_STRING, p2, 16, 0, nullptr, nullptr},
    {"third", GP_PARAM | GP_SIGNED, &p3, 2, 0, nullptr, nullptr},
    {nullptr, 0, {}, 0, 0, nullptr, nullptr},
};
} // namespace

TEST(Getpar, CommandsTakeTheRestOfTheLine) {
  run_count = 0;
  outcome o = parse(command_table, {"-verbose", "RUNDOWN", "/x", "more"});
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.index, 5);
  EXPECT_EQ(getpar_command_result, 7);
  o = parse(command_table, {"ru"});
  EXPECT_EQ(o.result, -105);
  EXPECT_EQ(o.message, "Ambiguous command specified: 'ru'");
  o = parse(command_table, {"run", "a", "b"}); // "run" also starts "rundown"
  EXPECT_EQ(o.result, -105);
  EXPECT_EQ(run_count, 0);
  o = parse(command_table, {"sh", "x"});
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.index, 3);
  EXPECT_EQ(run_count, 1);
  EXPECT_EQ(run_words, 2); // the command word and the one after it
  EXPECT_EQ(run_first, "sh");
  EXPECT_EQ(getpar_command_result, 42);
  o = parse(command_table, {"-unverbose"});
  EXPECT_EQ(getpar_command_result, -1); // no command ran in this call
  o = parse(command_table, {"other"});
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.index, 1);
}

TEST(Getpar, ParametersFillInTableOrder) {
  std::memset(p1, 0, sizeof p1);
  std::memset(p2, 0, sizeof p2);
  p3 = 0;
  outcome o = parse(param_table, {"show", "two", "9x"}); // "show" goes to the parameter
  EXPECT_EQ(o.result, 0);
  EXPECT_STREQ(p1, "SHOW");
  EXPECT_STREQ(p2, "two");
  EXPECT_EQ(p3, 9);
  EXPECT_EQ(getpar_command_result, -1);
  o = parse(param_table, {"a", "b", "1", "extra"});
  EXPECT_EQ(o.result, 1); // no row left for it
  EXPECT_EQ(o.index, 4);
  o = parse(param_table, {"again"}); // each call starts from the first row
  EXPECT_STREQ(p1, "AGAIN");
  o = parse(param_table, {"a", "b", "-5"}); // a leading "-" makes a switch
  EXPECT_EQ(o.result, -102);
}

TEST(Getpar, ParameterWordsAreConvertedInPlace) {
  std::string w = "lower";
  char prog[] = "p";
  char *argv[] = {prog, w.data()};
  int16_t index = 1;
  ASSERT_EQ(getpar(param_table, argv, index, 2), 0);
  EXPECT_EQ(w, "LOWER");
}
