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
                   "QM/INBOUND.HIS: history, 102 bytes, 1 records of 102 bytes\n"
                   "  #1  " +
                       std::string(day) +
                       " 00:00  ( 2400) John Doe  Springfield  task 0  online 1260s\n"
                       "QM/LASTCALL.QM: lastcall-qm, 84 bytes\n"
                       "  ( 2400) John Doe  Springfield  logoff seconds " +
                       std::to_string(get_u32le(expected_lastcall().data() + 80)) + "  = " + day +
                       " 00:00:00\n");

  r = inspect({"--json", "QM/INBOUND.HIS"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "{\"file\":\"QM/INBOUND.HIS\",\"type\":\"history\",\"bytes\":102,\"records\":1,"
            "\"left_over\":0}\n"
            "{\"record\":1,\"logoff\":\"" +
                std::string(day) +
                " 00:00\",\"caller\":\"( 2400) "
                "John Doe\",\"location\":\"Springfield\",\"task\":0,\"online_seconds\":1260}\n");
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
  EXPECT_NE(r.out.find("1 records of 118 bytes, 50 bytes left over (not a whole record)"),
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
