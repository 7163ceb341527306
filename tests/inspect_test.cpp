// End-to-end tests of quorbine-inspect on fixture files, a hand-over's output and damage.
#include "handover.h"

#include <algorithm>

namespace {

// Its text output, with the host's line ends made plain line feeds.
run_result inspect(const std::vector<std::string> &args, const std::string &cwd) {
  run_result r = run_program(QUORBINE_INSPECT_EXE, args, cwd, {});
  for (std::string *s : {&r.out, &r.err}) std::erase(*s, '\r');
  return r;
}

} // namespace

TEST_F(Handover, InspectShowsWhatTheHandOverWrote) {
  write_file(qm("LASTCALL.QM"), bytes(84, 0));
  ASSERT_EQ(run({"/lastcall"}).code, 0);
  struct tm t = local_time(time(nullptr));
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &t);

  run_result r = inspect({"RA/LASTCALL.BBS", "QM/INBOUND.HIS", "QM/LASTCALL.QM"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "RA/LASTCALL.BBS: lastcall-bbs, 236 bytes, 2 records of 118 bytes\n"
                   "  #1  10:00-10:20  John Doe  Springfield  2400  times 42  line 1\n"
                   "  #2  23:40-00:00  John Doe  Springfield  2400  times 42  line 1\n"
                   "QM/INBOUND.HIS: history, 102 bytes, 1 record of 102 bytes\n"
                   "  #1  " +
                       std::string(day) +
                       " 00:00  ( 2400) John Doe  Springfield  task 0  online 1260s\n"
                       "QM/LASTCALL.QM: lastcall-qm, 84 bytes\n"
                       "  ( 2400) John Doe  Springfield  logoff seconds " +
                       std::to_string(get_u32le(expected_lastcall().data() + 80)) + "  = " + day +
                       " 00:00:00\n");

  r = inspect({"--json", "QM/INBOUND.HIS"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "{\"file\":\"QM/INBOUND.HIS\",\"type\":\"history\",\"record\":1,\"logoff\":\"" +
                       std::string(day) +
                       "T00:00\",\"speed\":2400,\"name\":\"John Doe\",\"city\":\"Springfield\","
                       "\"task\":0,\"online_seconds\":1260}\n");
}

TEST_F(Handover, InspectGivesTheReadersVerdicts) {
  run_result r = inspect({"RA/CONFIG.RA", "QM/SETUP.QM"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("revision 0x0120  system directory " + tree.ra_dir + "  accepted\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("mailer directory " + tree.qm_dir + "/  accepted\n"), std::string::npos);

  bytes q = make_qm_ctl("C:\\QM\\");
  q[9000] ^= 1; // changed without new checksums
  write_file(dir / "SETUP.QM", q);
  write_file(dir / "CONFIG.RA", make_ra_config(0x011F, "C:\\RA"));
  r = inspect({"SETUP.QM", "config.ra"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("refused: SETUP.QM : System data has been modified, run QMSETUP\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("refused: CONFIG.RA : System file revision level mismatch\n"),
            std::string::npos);

  // Longer than what the readers load: the file's size, the verdict on its first bytes.
  bytes long_ra = make_ra_config(0x0120, "C:\\RA");
  long_ra.resize(100000, 0xEE);
  write_file(dir / "CONFIG.RA", long_ra);
  r = inspect({"CONFIG.RA"}, dir.path());
  EXPECT_EQ(r.out, "CONFIG.RA: config-ra, 100000 bytes\n"
                   "  revision 0x0120  system directory C:\\RA  accepted\n");
}

TEST_F(Handover, InspectShowsEveryRecordOfALongHistory) {
  bytes history;
  for (int i = 0; i < 600; i++) history = concat(history, expected_history(uint8_t(i)));
  write_file(qm("INB7.HIS"), history);
  run_result r = inspect({"QM/INB7.HIS"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 601);
  EXPECT_NE(r.out.find("  #600  "), std::string::npos);
  EXPECT_NE(r.out.find("task 87  online"), std::string::npos); // record 600: task 599 & 255
}

TEST_F(Handover, InspectShowsDamageAndNeverTrustsIt) {
  caller_spec wide;
  bytes b = lastcall_record(wide);
  b[1] = 200; // a name length beyond its field
  b.resize(118 + 50, 'x');
  write_file(dir / "DAMAGED.BBS", b);
  run_result r = inspect({"--type=lastcall-bbs", "DAMAGED.BBS"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("1 record of 118 bytes, 50 bytes left over (not a whole record)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("name (length byte 200 beyond the field of 35, cut)"), std::string::npos);
  EXPECT_NE(r.out.find("John Doe\\x00"), std::string::npos); // the zero bytes behind the name

  write_file(dir / "LASTC3.QM", bytes(10, 1));
  r = inspect({"LASTC3.QM", "inb9.his", "unknown.dat"}, dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "LASTC3.QM: lastcall-qm, 10 bytes, shorter than its record of 84 bytes\n");
  EXPECT_EQ(r.err, "quorbine-inspect: cannot open 'inb9.his': No such file or directory\n"
                   "quorbine-inspect: 'unknown.dat': the name does not tell the type; give "
                   "--type\n");
}

TEST(Inspect, UsageAndBadOptions) {
  scratch_dir dir;
  run_result r = run_program(QUORBINE_INSPECT_EXE, {"--help"}, dir.path(), {});
  EXPECT_EQ(r.code, 0);
  for (const char *type :
       {"lastcall-bbs", "config-ra", "setup-qm", "history", "lastcall-qm", "--json", "--type=TYPE"})
    EXPECT_NE(r.out.find(type), std::string::npos) << type;
  EXPECT_NE(r.out.find("--version"), std::string::npos);
  r = run_program(QUORBINE_INSPECT_EXE, {"--version"}, dir.path(), {});
  EXPECT_EQ(r.code, 0);
  std::erase(r.out, '\r');
  EXPECT_EQ(r.out, "quorbine-inspect " QUORBINE_VERSION "\n");
  EXPECT_EQ(run_program(QUORBINE_INSPECT_EXE, {"--type=other", "x"}, dir.path(), {}).code, 1);
  EXPECT_EQ(run_program(QUORBINE_INSPECT_EXE, {"--bogus"}, dir.path(), {}).code, 1);
  EXPECT_EQ(run_program(QUORBINE_INSPECT_EXE, {}, dir.path(), {}).code, 1);
}

#ifndef _WIN32 // jq is the POSIX host's
namespace {

std::string expected_day() {
  struct tm t = local_time(time(nullptr));
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &t);
  return day;
}

} // namespace

TEST_F(Handover, InspectJsonHasOneShapeForEveryFile) {
  std::string jq = find_program("jq");
  if (jq.empty()) GTEST_SKIP() << "jq not found (jq)";
  caller_spec koeln, eve;
  koeln.name = "J\x81rgen M\x81ller"; // code page 437
  koeln.city = "K\x94ln";
  eve.name = "Eve\x1B[2J";
  write_file(lastcall_bbs(), concat(lastcall_file({koeln, eve}), bytes(50, 'x')));
  write_file(qm("INB1.HIS"), concat(expected_history(1), expected_history(1)));
  write_file(qm("LASTCALL.QM"), expected_lastcall());
  std::vector<std::string> files = {"RA/LASTCALL.BBS", "RA/CONFIG.RA", "QM/SETUP.QM", "QM/INB1.HIS",
                                    "QM/LASTCALL.QM"};
  std::vector<std::string> args = {"--json"};
  args.insert(args.end(), files.begin(), files.end());
  run_result r = inspect(args, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  write_text(dir / "all.json", r.out);

  // The programs of quorbine-inspect(1), each with what it gives here.
  std::string page = manual_page_text("quorbine-inspect.1");
  struct {
    std::vector<std::string> options;
    std::string program, result;
  } cases[] = {
      {{"-c", "-s"},
       "group_by(.file) | map([.[0].file, length])",
       "[[\"QM/INB1.HIS\",2],[\"QM/LASTCALL.QM\",1],[\"QM/SETUP.QM\",1],[\"RA/CONFIG.RA\",1],"
       "[\"RA/LASTCALL.BBS\",3]]\n"},
      {{"-s"}, "all(has(\"file\") and has(\"type\"))", "true\n"},
      {{},
       "select(.name) | .name",
       "\"J\xC3\xBCrgen M\xC3\xBCller\"\n\"Eve\\u001b[2J\"\n\"John Doe\"\n\"John Doe\"\n\"John "
       "Doe\"\n"},
      {{"-r"}, "select(.type == \"lastcall-bbs\" and .record == 1) | .city", "K\xC3\xB6ln\n"},
      {{"-c"}, "select(.type == \"history\" and .task == 1) | .record", "1\n2\n"},
      {{"-c", "-s"},
       "map(select(.record)) | group_by(.file) | map({file: .[0].file, records: length})",
       "[{\"file\":\"QM/INB1.HIS\",\"records\":2},{\"file\":\"RA/LASTCALL.BBS\",\"records\":2}]\n"},
      {{"-c"},
       "select(.left_over)",
       "{\"file\":\"RA/LASTCALL.BBS\",\"type\":\"lastcall-bbs\","
       "\"left_over\":50}\n"},
      {{"-c"},
       "select(.type == \"lastcall-qm\") | [.speed, .name, .city, .logoff]",
       "[2400,\"John Doe\",\"Springfield\",\"" + expected_day() + "T00:00:00\"]\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> a = c.options;
    a.push_back(c.program);
    a.push_back(dir / "all.json");
    run_result q = run_program(jq, a, dir.path(), {});
    EXPECT_EQ(q.code, 0) << c.program << q.err;
    EXPECT_EQ(q.out, c.result) << c.program;
  }
  for (const char *documented :
       {"jq 'select(.name) | .name'", "select(.type == \"history\" and .task == 1)",
        "map(select(.record)) | group_by(.file) | map({file: .[0].file, "
        "records: length})"})
    EXPECT_NE(page.find(documented), std::string::npos) << documented;

  // The text shows the names decoded too, and no control byte raw.
  r = inspect({"RA/LASTCALL.BBS"}, dir.path());
  EXPECT_NE(r.out.find("  J\xC3\xBCrgen M\xC3\xBCller  K\xC3\xB6ln  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Eve\\x1B[2J  "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
}
#endif
