// End-to-end tests of quorbine-inspect on fixture files, a hand-over's output and damage.
#include "dos/dos.h"
#include "handover.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#endif

namespace {

// The local date and time of a moment as DOS packs it (two-second steps), in text.
std::string dos_date_of(time_t t) {
  // Seconds are rounded down to an even number, as a DOS time has no room for odd ones: 10:20:37
  // gives 10:20:36. Expected dates made here from get_mtime therefore match the printed ones
  // whether the file was written in an odd or an even second.
  struct tm m = local_time(t);
  char b[96];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", m.tm_year + 1900, m.tm_mon + 1,
                m.tm_mday, m.tm_hour, m.tm_min, m.tm_sec & ~1);
  return b;
}

// The local day, not the UTC one: expected_history fills its date from local_time as well, so both
// name the same day in a time zone far from UTC.
std::string today() {
  struct tm t = local_time(time(nullptr));
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &t);
  return day;
}

// The line of the text output that starts with a label, or "".
std::string line_of(const std::string &out, const std::string &start) {
  for (size_t at = 0; at < out.size();) {
    // On a last line without a line feed end is npos; end - at is then larger than the rest,
    // substr cuts it, and at moves to the size, which ends the loop. The line comes back without
    // its line feed and the first match wins. A test that expects no such line compares with "".
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    if (line.compare(0, start.size(), start) == 0) return line;
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return "";
}

} // namespace

// A hand-over cut off after its intent record: the journal shows every output with the bytes
// it will hold; once the next run has finished it, the stamp shows whom it took.
TEST_F(Handover, InspectShowsTheJournalAndTheStamp) {
  // /lastcall rewrites a LASTCALL.QM that is there and does not make one, so the file is put there
  // first. Its 84 bytes are one record, which the expected text gives as the length before.
  write_file(qm("LASTCALL.QM"), bytes(84, 0));
  std::vector<std::string> args = {"/lastcall", "/textfile=CALLERS.TXT"};
  // The kill comes when the intent is in the journal and the outputs are still as they were, which
  // is why the expected text has the history and the text file at length 0.
  run_result cut = run(args, {{"QUORBINE_FAULT", "point:intent-written:kill"}});
  ASSERT_NE(cut.code, 0);
  size_t size = read_file(journal()).size();
  ASSERT_GT(size, 0u);
  std::string date = dos_date_of(get_mtime(lastcall_bbs()));
  // Bytes 80 to 83 of the last-call record: midnight of the local day counted as if it were UTC,
  // so the number matches the date and the 00:00:00 printed beside it.
  std::string seconds = std::to_string(get_u32le(expected_lastcall().data() + 80));
  run_result r = inspect({"RA/QUORBINE.JNL"}, dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  std::string ra = native(tree.ra_dir), history = native(qm("INBOUND.HIS"));
  std::string last = native(qm("LASTCALL.QM")), text = native(dir / "CALLERS.TXT");
  // The numbers follow from the fixtures: 1260s is the 21 * 60 that expected_history stores for
  // 23:40 to 00:00, 102 and 84 bytes are whole records, and the text line has 60 columns, 18 more
  // for speed, calls and line, and CR LF, 80 in all. The 29 spaces are the 26 that fill the
  // caller's part up to column 60 and the 3 before 2400.
  EXPECT_EQ(r.out, "RA/QUORBINE.JNL: journal, " + std::to_string(size) +
                       " bytes, 1 record of layout 3, the last whole one holds:\n"
                       "  hand-over 1  BBS " +
                       ra + "  stamp date " + date + "\n" +
                       "  console: Added user 'John Doe' to INBOUND.HIS and LASTCALL.QM\n" +
                       "  output 1: history " + history +
                       "  appended at 0  length before 0  102 bytes\n" + "    #1  " + today() +
                       " 00:00  ( 2400) John Doe  Springfield  task 0  online 1260s\n" +
                       "  output 2: lastcall-qm " + last +
                       "  rewritten from its start  length before 84  84 bytes  first 84 bytes "
                       "before\n" +
                       "    ( 2400) John Doe  Springfield  logoff seconds " + seconds + "  = " +
                       today() + " 00:00:00\n" + "  output 3: text " + text +
                       "  appended at 0  length before 0  80 bytes\n" +
                       "    23:40- 0:00  John Doe, Springfield" + std::string(29, ' ') +
                       "2400     42   1\n");

  // This run finishes the hand-over from the journal, empties the journal and leaves the stamp, so
  // both files have something new to show.
  ASSERT_EQ(run(args).code, 0);
  // The lower-case name finds RA/QUORBINE.JNL too, and the output repeats the name as it was
  // typed.
  r = inspect({"ra/quorbine.jnl", "RA/QUORBINE.TIM"}, dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  // The end of this line, after "written ", depends on the moment of the run. The line is
  // therefore taken from the output itself for the comparison of the whole text, and its fixed
  // front is checked on its own afterwards.
  std::string written = line_of(r.out, "  hand-overs 1  ");
  EXPECT_EQ(r.out, "ra/quorbine.jnl: journal, 0 bytes, empty: no hand-over under way\n"
                   "RA/QUORBINE.TIM: stamp, 169 bytes, dated " +
                       date + "\n" + written +
                       "\n"
                       "  remembered record: index 1  23:40-00:00  John Doe  Springfield  2400  "
                       "calls 42  line 1\n"
                       "  earlier records known 0  more waiting no\n");
  // Position 0 means that the line starts with this text. The 236 bytes are the tree's two caller
  // records of 118.
  EXPECT_EQ(
      written.find("  hand-overs 1  LASTCALL.BBS as read: 236 bytes  dated " + date + "  written "),
      0u)
      << written;
}

// Damage in quorbine's own files is shown, with what the next run does with it.
TEST_F(Handover, InspectShowsDamageInTheJournalAndTheStamp) {
  ASSERT_NE(run({}, {{"QUORBINE_FAULT", "point:intent-written:kill"}}).code, 0);
  bytes whole = read_file(journal());
  // One case adds the first 40 bytes of a record behind a whole one, as a write that broke off
  // would; the other takes the last byte off the lone record, so that nothing whole is left.
  struct {
    const char *what;
    bytes journal;
    std::string says;
  } cases[] = {
      {"a record cut behind a whole one", concat(whole, bytes(whole.begin(), whole.begin() + 40)),
       "  40 bytes after the last whole record: a record cut while it was written, which the next "
       "run passes over\n"},
      {"no whole record", bytes(whole.begin(), whole.end() - 1),
       "RA/QUORBINE.JNL: journal, " + std::to_string(whole.size() - 1) +
           " bytes, no whole record (cut while it was written, or damaged): the next run empties "
           "it\n"},
  };
  for (const auto &c : cases) {
    write_file(journal(), c.journal);
    run_result r = inspect({"RA/QUORBINE.JNL"}, dir.path());
    // Damage is a finding and not a failure of the tool: the exit code stays 0.
    EXPECT_EQ(r.code, 0) << c.what;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << "\n" << r.out;
  }
  // An empty stamp, and one that has the right length of 169 bytes but the wrong content, so the
  // length alone must not make it pass.
  for (const auto &[content, says] : std::vector<std::pair<bytes, std::string>>{
           {{},
            "0 bytes, dated 2001-09-09 01:46:40: an older release's stamp, only its date "
            "counts\n"},
           {bytes(169, 'Q'), "169 bytes, dated 2001-09-09 01:46:40: not a stamp of this release "
                             "(damaged, or another layout), so only its date counts\n"}}) {
    write_file(stamp(), content);
    // The date is set after the write, which would replace it. 1000000000 is 2001-09-09 01:46:40
    // in UTC, and the tool gets TZ=UTC so that the text does not depend on the host's zone.
    set_mtime(stamp(), 1000000000);
    run_result r = inspect({"--type=stamp", "RA/QUORBINE.TIM"}, dir.path(), {{"TZ", "UTC"}});
    EXPECT_EQ(r.out, "RA/QUORBINE.TIM: stamp, " + says) << r.out;
  }
}

// Without a stamp a run takes just the newest caller, so LASTCALL.BBS shows two records but the
// history one.
TEST_F(Handover, InspectShowsWhatTheHandOverWrote) {
  write_file(qm("LASTCALL.QM"), bytes(84, 0));
  ASSERT_EQ(run({"/lastcall"}).code, 0);
  const std::string day = today();

  // Three files in one call: the parts of the output come in the order of the arguments, and the
  // types are told from the names.
  run_result r = inspect({"RA/LASTCALL.BBS", "QM/INBOUND.HIS", "QM/LASTCALL.QM"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "RA/LASTCALL.BBS: lastcall-bbs, 236 bytes, 2 records of 118 bytes\n"
                   "  #1  10:00-10:20  John Doe  Springfield  2400  calls 42  line 1\n"
                   "  #2  23:40-00:00  John Doe  Springfield  2400  calls 42  line 1\n"
                   "QM/INBOUND.HIS: history, 102 bytes, 1 record of 102 bytes\n"
                   "  #1  " +
                       day +
                       " 00:00  ( 2400) John Doe  Springfield  task 0  online 1260s\n"
                       "QM/LASTCALL.QM: lastcall-qm, 84 bytes\n"
                       "  ( 2400) John Doe  Springfield  logoff seconds " +
                       std::to_string(get_u32le(expected_lastcall().data() + 80)) + "  = " + day +
                       " 00:00:00\n");

  // The same history record as JSON: the speed is a number apart from the name, although both sit
  // in one caller text in the record. The log-off time has no seconds, since the record holds hour
  // and minute.
  r = inspect({"--json", "QM/INBOUND.HIS"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "{\"file\":\"QM/INBOUND.HIS\",\"type\":\"history\",\"record\":1,\"logoff\":\"" +
                       day +
                       "T00:00\",\"speed\":2400,\"name\":\"John Doe\",\"city\":\"Springfield\","
                       "\"task\":0,\"online_seconds\":1260}\n");
}

// A configuration that the readers refuse is still inspected with success: the verdict stands in
// the text and the exit code is 0.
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
  // One below 0x0120, the revision that the first call shows as accepted.
  write_file(dir / "CONFIG.RA", make_ra_config(0x011F, "C:\\RA"));
  // The name config.ra finds CONFIG.RA. The refusal names CONFIG.RA as the run does, whatever the
  // file is called; the same shows further down with CUT.RA and NODIR.RA.
  r = inspect({"SETUP.QM", "config.ra"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("refused: SETUP.QM : System data has been modified, run QMSETUP\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("refused: CONFIG.RA : System file revision level mismatch\n"),
            std::string::npos);

  // Refused as the run refuses them: cut inside the directory, or naming none.
  bytes cut = make_ra_config(0x0120, "C:\\RA");
  // The cut leaves two characters of C:\RA, the "C:" of the expected line; what the reader looks
  // for behind the end counts as zeros.
  cut.resize(1057 + 2);
  write_file(dir / "CUT.RA", cut);
  write_file(dir / "NODIR.RA", make_ra_config(0x0120, ""));
  r = inspect({"--type=config-ra", "CUT.RA", "NODIR.RA"}, dir.path());
  EXPECT_NE(r.out.find("system directory C:  (short file) shorter than the 6351 bytes read; "
                       "zeros after its end  refused: CONFIG.RA : System file is too short\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("refused: CONFIG.RA : No system directory in it\n"), std::string::npos);

  // Longer than what the readers load: the file's size, the verdict on its first bytes.
  bytes long_ra = make_ra_config(0x0120, "C:\\RA");
  // The readers take 6351 bytes, so the 0xEE bytes added at the end must not change the verdict,
  // while the size shown is the file's own 100000.
  long_ra.resize(100000, 0xEE);
  write_file(dir / "CONFIG.RA", long_ra);
  r = inspect({"CONFIG.RA"}, dir.path());
  EXPECT_EQ(r.out, "CONFIG.RA: config-ra, 100000 bytes\n"
                   "  revision 0x0120  system directory C:\\RA  accepted\n");
}

// 600 records of 102 bytes make 61200 bytes, to see that a long file is shown to its end: one line
// for the file and one for each record are 601. The 7 in the file's name is not held against the
// records' task bytes, which run from 0 to 255 and round again.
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
  // 118 + 50 bytes: one whole record and a rest that is reported by its length and not read as a
  // second record.
  b.resize(118 + 50, 'x');
  write_file(dir / "DAMAGED.BBS", b);
  run_result r = inspect({"--type=lastcall-bbs", "DAMAGED.BBS"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("1 record of 118 bytes, 50 bytes left over (not a whole record)"),
            std::string::npos)
      << r.out;
  // The name field has 35 characters behind its length byte, so 200 is cut to 35: the 8 of John
  // Doe and then zero bytes, printed as \x00.
  EXPECT_NE(r.out.find("name (length byte 200 beyond the field of 35, cut)"), std::string::npos);
  EXPECT_NE(r.out.find("John Doe\\x00"), std::string::npos); // the zero bytes behind the name

  write_file(dir / "LASTC3.QM", bytes(10, 1));
  // Neither inb9.his nor unknown.dat exists, yet the message for the second speaks of its name, as
  // the type is settled before the file is opened. The short LASTC3.QM is still shown on standard
  // output, and the two messages go to standard error in the order of the arguments.
  r = inspect({"LASTC3.QM", "inb9.his", "unknown.dat"}, dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "LASTC3.QM: lastcall-qm, 10 bytes, shorter than its record of 84 bytes\n");
  EXPECT_EQ(r.err, "quorbine-inspect: cannot open 'inb9.his': No such file or directory\n"
                   "quorbine-inspect: 'unknown.dat': the name does not tell the type; give "
                   "--type\n");
}

// The options need no tree, so the test has a bare directory and calls run_program directly.
// Unlike inspect, that leaves carriage returns in the output, and they are taken out by hand
// before the exact comparison.
TEST(Inspect, UsageAndBadOptions) {
  scratch_dir dir;
  run_result r = run_program(QUORBINE_INSPECT_EXE, {"--help"}, dir.path(), {});
  EXPECT_EQ(r.code, 0);
  for (const char *type : {"lastcall-bbs", "config-ra", "setup-qm", "history", "lastcall-qm",
                           "journal", "stamp", "--json", "--type=TYPE", "--check"})
    EXPECT_NE(r.out.find(type), std::string::npos) << type;
  EXPECT_NE(r.out.find("--version"), std::string::npos);
  r = run_program(QUORBINE_INSPECT_EXE, {"--version"}, dir.path(), {});
  EXPECT_EQ(r.code, 0);
  std::erase(r.out, '\r');
  EXPECT_EQ(r.out, "quorbine-inspect " QUORBINE_VERSION "\n");
  // A type that does not exist, an unknown option and an empty command line end with exit code 1,
  // where --help and --version end with 0.
  EXPECT_EQ(run_program(QUORBINE_INSPECT_EXE, {"--type=other", "x"}, dir.path(), {}).code, 1);
  EXPECT_EQ(run_program(QUORBINE_INSPECT_EXE, {"--bogus"}, dir.path(), {}).code, 1);
  EXPECT_EQ(run_program(QUORBINE_INSPECT_EXE, {}, dir.path(), {}).code, 1);
}

#ifndef _WIN32 // jq is the POSIX host's

TEST_F(Handover, InspectJsonHasOneShapeForEveryFile) {
  std::string jq = find_program("jq");
  // jq is a tool of the host and may be missing; the test is then skipped, not failed.
  if (jq.empty()) GTEST_SKIP() << "jq not found (jq)";
  caller_spec koeln, eve;
  koeln.name = "J\x81rgen M\x81ller"; // code page 437
  koeln.city = "K\x94ln";
  eve.name = "Eve\x1B[2J";
  // The 50 bytes behind the two records give a third object for this file, with left_over and no
  // record number. That is why the first program counts 3 for it and the one that selects .record
  // counts 2.
  write_file(lastcall_bbs(), concat(lastcall_file({koeln, eve}), bytes(50, 'x')));
  write_file(qm("INB1.HIS"), concat(expected_history(1), expected_history(1)));
  write_file(qm("LASTCALL.QM"), expected_lastcall());
  // The order here is the order of the objects, and so of the names that the third program lists:
  // two from LASTCALL.BBS, two from INB1.HIS, one from LASTCALL.QM.
  std::vector<std::string> files = {"RA/LASTCALL.BBS", "RA/CONFIG.RA", "QM/SETUP.QM", "QM/INB1.HIS",
                                    "QM/LASTCALL.QM"};
  std::vector<std::string> args = {"--json"};
  args.insert(args.end(), files.begin(), files.end());
  run_result r = inspect(args, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  write_text(dir / "all.json", r.out);

  // The programs of quorbine-inspect(1), each with what it gives here.
  std::string page = manual_page_text("quorbine-inspect.1");
  // With -s jq reads the objects as one array, without it the program runs on one object after the
  // other; -c prints compactly and -r prints strings without quotes. group_by sorts by the file's
  // name, so QM/INB1.HIS comes first although it is the fourth argument.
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
       "[2400,\"John Doe\",\"Springfield\",\"" + today() + "T00:00:00\"]\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> a = c.options;
    a.push_back(c.program);
    a.push_back(dir / "all.json");
    run_result q = run_program(jq, a, dir.path(), {});
    EXPECT_EQ(q.code, 0) << c.program << q.err;
    EXPECT_EQ(q.out, c.result) << c.program;
  }
  // These parts of the programs must stand in the manual page word for word, so an example changed
  // there but not here, or the other way round, fails the test.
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

#ifndef _WIN32 // jq is the POSIX host's
// The journal and the stamp in the one JSON shape: an object for the hand-over, one per
// output, one per record or line it will write; one for the stamp.
TEST_F(Handover, InspectJsonOfTheJournalAndTheStamp) {
  std::string jq = find_program("jq");
  if (jq.empty()) GTEST_SKIP() << "jq not found (jq)";
  write_file(qm("LASTCALL.QM"), bytes(84, 0));
  std::vector<std::string> args = {"/lastcall", "/textfile=CALLERS.TXT"};
  ASSERT_NE(run(args, {{"QUORBINE_FAULT", "point:intent-written:kill"}}).code, 0);
  // The journal is kept under another name before the next run finishes it and empties the file,
  // while the stamp exists only after that run. One call can then show both, the journal from
  // before and the stamp from after.
  write_file(dir / "saved.jnl", read_file(journal()));
  ASSERT_EQ(run(args).code, 0);
  // --type holds for the files behind it until the next one: saved.jnl is read as a journal and
  // QUORBINE.TIM as a stamp.
  run_result r = inspect(
      {"--json", "--type=journal", "saved.jnl", "--type=stamp", "RA/QUORBINE.TIM"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  write_text(dir / "own.json", r.out);
  std::string date = dos_date_of(get_mtime(lastcall_bbs()));
  // Index 10 is the space between date and time: 2001-09-09 01:46:40 becomes 2001-09-09T01:46:40,
  // the form used in JSON.
  date[10] = 'T';
  // The journal gives 7 objects: one for the hand-over, three for its outputs, and three for the
  // history record, the last-call record and the text line. The hand-over has no output number,
  // which the second program selects by. The output of kind head is written from the file's start,
  // so its at is null while old_size keeps the 84 bytes it had.
  struct {
    std::vector<std::string> options;
    std::string program, result;
  } cases[] = {
      {{"-c", "-s"},
       "group_by(.file) | map([.[0].file, .[0].type, length])",
       "[[\"RA/QUORBINE.TIM\",\"stamp\",1],[\"saved.jnl\",\"journal\",7]]\n"},
      {{"-c"},
       "select(.type == \"journal\" and .output == null) | [.sequence, .stamp_date, .console]",
       "[1,\"" + date + "\",[\"Added user 'John Doe' to INBOUND.HIS and LASTCALL.QM\"]]\n"},
      {{"-c"},
       "select(.role) | [.output, .role, .kind, .old_size, .at, .data_bytes]",
       "[1,\"history\",\"append\",0,0,102]\n[2,\"lastcall-qm\",\"head\",84,null,84]\n"
       "[3,\"text\",\"append\",0,0,80]\n"},
      {{"-c"},
       "select(.type == \"journal\" and .name) | [.output, .name, .speed, .city]",
       "[1,\"John Doe\",2400,\"Springfield\"]\n[2,\"John Doe\",2400,\"Springfield\"]\n"},
      {{"-r"},
       "select(.text_line) | .text",
       "23:40- 0:00  John Doe, Springfield" + std::string(29, ' ') + "2400     42   1\n"},
      {{"-c"},
       "select(.type == \"stamp\") | [.content, .date, .sequence, .index, .name, .more]",
       "[\"ours\",\"" + date + "\",1,1,\"John Doe\",false]\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> a = c.options;
    a.push_back(c.program);
    a.push_back(dir / "own.json");
    run_result q = run_program(jq, a, dir.path(), {});
    EXPECT_EQ(q.code, 0) << c.program << q.err;
    EXPECT_EQ(q.out, c.result) << c.program;
  }
}
#endif

namespace {

// Every file below a directory with its length and last write, to show that nothing changed.
std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>>
tree_state(const std::string &root) {
  // Directories go in with length 0, since file_size is meant for files; their write time still
  // shows that an entry was added or removed. Contents are not read, so a file rewritten with the
  // same length is told by its time.
  std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> files;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root))
    files[e.path().string()] = {e.is_regular_file() ? e.file_size() : 0, e.last_write_time()};
  return files;
}

// quorbine-inspect --check in the tree, with the run's environment and switches.
struct Check : Handover {
  // The environment is put together as Handover::run does it, so that a check and the run after it
  // with the same arguments see the same variables. --check comes first, then the switches as the
  // run would get them.
  run_result check(const std::vector<std::string> &switches,
                   const std::map<std::string, std::string> &extra = {}, bool json = false) {
    auto e = env;
    for (const auto &[k, v] : extra) e[k] = v;
    std::vector<std::string> args = {"--check"};
    if (json) args.push_back("--json");
    args.insert(args.end(), switches.begin(), switches.end());
    return inspect(args, dir.path(), e);
  }
  // The check's last line, and the run's result when it runs after it.
  std::string next_run(const run_result &r) { return line_of(r.out, "next run: "); }
  // The journal of a run cut in another tree, put in place of this tree's.
  void journal_of(const sample_tree &other) {
    // The environment here replaces the fixture's: RA and QM lead to the other tree, so the
    // journal names that tree's BBS. The kill keeps it from being finished, and its copy then
    // meets this tree's run as the journal of a stranger.
    run_program(QUORBINE_EXE, {}, dir.path(),
                {{"RA", other.ra_dir},
                 {"QM", other.qm_dir},
                 {"QUORBINE_FAULT", "point:intent-written:kill"}});
    write_file(journal(), read_file(other.ra_dir + "/QUORBINE.JNL"));
  }
};

} // namespace

// One setup is followed through its life: a check before the first run, the run, a check with
// nothing new, a check with two new callers, and the run that takes them. LASTC1.QM is made
// beforehand because a run does not make it.
TEST_F(Check, AWorkingSetupAndWhatItsRunDoes) {
  write_file(qm("LASTC1.QM"), bytes(84, 0));
  std::map<std::string, std::string> task = {{"TASK", "1"}};
  // Taken right before the check and compared after it, so a file made, changed or removed by the
  // check would show.
  auto before = tree_state(dir.path());
  run_result r = check({"/lastcall"}, task);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(tree_state(dir.path()) == before) << "the check wrote something";
  // The DOS names as the configuration gives them, the host paths as the host spells them:
  // on Windows its full names, where RA and QM come upper-cased.
  std::string ra = tree.ra_dir, qm_dir = tree.qm_dir, date = dos_date_of(get_mtime(lastcall_bbs()));
  // The program upper-cases the values of RA and QM, so the DOS names made from them are in upper
  // case. On a POSIX host the file is then found under its real spelling, which is the part behind
  // the arrow.
  std::string ra_var = upper(ra), qm_var = upper(qm_dir); // RA and QM, upper-cased
#ifdef _WIN32
  std::string ra_found = native(ra_var), qm_found = native(qm_var);
#else
  std::string ra_found = ra, qm_found = qm_dir;
#endif
  auto in = [](const std::string &d, const std::string &f) { return native(d + "/" + f); };
  // Each text is looked for together with its line feed, so nothing may follow it on its line.
  // CONFIG.RA comes twice: first in the current directory, where it is missing, then in the
  // directory of RA.
  for (const std::string &line : std::vector<std::string>{
           "switches: /lastcall: accepted; the last-call file too, no text file",
           "task: 1: INB1.HIS and LASTC1.QM, task byte 1",
           "CONFIG.RA: CONFIG.RA -> " + in(dir.path(), "CONFIG.RA") + ": not there",
           "CONFIG.RA: " + ra_var + "\\CONFIG.RA -> " + in(ra_found, "CONFIG.RA") +
               ": accepted; revision 0x0120, BBS directory " + ra,
           "LASTCALL.BBS: " + ra + "\\LASTCALL.BBS -> " + in(ra, "LASTCALL.BBS") +
               ": 2 records, the newest 'John Doe' (Springfield), dated " + date,
           "QUORBINE.TIM: " + ra + "\\QUORBINE.TIM -> " + in(ra, "QUORBINE.TIM") +
               ": not there: the next hand-over takes the last record of LASTCALL.BBS",
           "QUORBINE.JNL: " + ra + "\\QUORBINE.JNL -> " + in(ra, "QUORBINE.JNL") +
               ": not there: a run makes it",
           "SETUP.QM: " + qm_var + "\\SETUP.QM -> " + in(qm_found, "SETUP.QM") +
               ": accepted; mailer directory " + qm_dir + "/",
           "INB1.HIS: " + qm_dir + "/INB1.HIS -> " + in(qm_dir, "INB1.HIS") +
               ": not there: a run makes it",
           "LASTC1.QM: " + qm_dir + "/LASTC1.QM -> " + in(qm_dir, "LASTC1.QM") +
               ": 84 bytes; opens for writing now",
           "next run: would hand over 'John Doe' to INB1.HIS and LASTC1.QM; exit code 0"})
    EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
  // line_of gives "" when no line starts this way: a working setup brings no warning.
  EXPECT_EQ(line_of(r.out, "warning: "), "");

  // The run does what the first check foretold and leaves the stamp, from which the next check
  // knows that John Doe was taken, by which hand-over, and the date of LASTCALL.BBS then.
  ASSERT_EQ(run({"/lastcall"}, task).out, added("INB1.HIS", "LASTC1.QM"));
  r = check({"/lastcall"}, task);
  EXPECT_EQ(next_run(r), "next run: would find nothing new since " + date +
                             ", when hand-over 1 took 'John Doe'; exit code 0");
  // The stamp remembers John Doe as the last one taken, so both callers behind him are new.
  // Without a stamp just the newest, Alan Turing, would be taken.
  add_callers(lastcall_bbs(), {"Ada Lovelace", "Alan Turing"});
  r = check({"/lastcall"}, task);
  EXPECT_EQ(next_run(r), "next run: would hand over 'Ada Lovelace' and 'Alan Turing' to INB1.HIS "
                         "and LASTC1.QM; exit code 0");
#ifndef _WIN32 // jq is the POSIX host's
  std::string jq = find_program("jq");
  // Without jq only this block falls away; the rest of the test does not need it.
  if (!jq.empty()) {
    write_text(dir / "check.json", check({"/lastcall"}, task, true).out);
    for (const auto &[program, result] : std::vector<std::pair<std::string, std::string>>{
             {"select(.type == \"next-run\") | [.exit_code, .callers, .outputs, .report]",
              "[0,[\"Ada Lovelace\",\"Alan Turing\"],[\"INB1.HIS\",\"LASTC1.QM\"],null]\n"},
             {"select(.type == \"stamp\") | [.sequence, .index, .name, .content, .renews]",
              "[1,1,\"John Doe\",\"ours\",true]\n"},
         }) {
      run_result q = run_program(jq, {"-c", program, dir / "check.json"}, dir.path(), {});
      EXPECT_EQ(q.out, result) << program << q.err;
    }
    // Whatever its type, an object in the JSON of a check carries file, type and message; -s
    // gathers them so that one program can test them together.
    run_result q = run_program(
        jq, {"-s", "all(has(\"file\") and has(\"type\") and has(\"message\"))", dir / "check.json"},
        dir.path(), {});
    EXPECT_EQ(q.out, "true\n") << q.err;
  }
#endif
  ASSERT_EQ(run({"/lastcall"}, task).code, 0);
  // John Doe from the first run and the other two from the second, in the order of their calls and
  // none twice.
  EXPECT_EQ(history_names(read_file(qm("INB1.HIS"))),
            (std::vector<std::string>{"John Doe", "Ada Lovelace", "Alan Turing"}));
}

#ifndef _WIN32 // DOS drives, permissions and lock areas of the POSIX host
namespace {

// What the check says the next run reports, and with which exit code; "" when it reports
// nothing. From the last line: "would report: TEXT; exit code N".
std::pair<std::string, int> predicted(const std::string &next) {
  const std::string front = "next run: would report: ";
  // The last such text is looked for, since the report before it is free text. From "next run:
  // would report: X; exit code 3" come X and 3: the report lies between the two fixed texts, and
  // the number starts 12 characters behind the start of the second.
  size_t code = next.rfind("; exit code ");
  // The -1 is there to disagree with the exit code of the run, so that a forecast line of another
  // form fails the comparison, and the line itself comes back in place of the report to be shown.
  if (code == std::string::npos) return {"(no exit code in: " + next + ")", -1};
  std::string report = next.compare(0, front.size(), front) == 0
                           ? next.substr(front.size(), code - front.size())
                           : "";
  return {report, std::atoi(next.c_str() + code + 12)};
}

} // namespace

// The setups that cannot work, each explained by its cause with the host path; what the
// check says the run does is what the run then does.
TEST_F(Check, BrokenSetupsByTheirCause) {
  // LASTCALL.BBS is dated the same for every case, as the expected lines are made once.
  const time_t written = time(nullptr) - 60;
  set_mtime(lastcall_bbs(), written);
  std::string nowhere = dir / "nowhere/ra";
  make_dirs(dir / "empty");
  // A case has the variables it sets, the change it makes to the tree and the lines that must
  // appear. The next-run line has to be the last of them, as the loop looks there for the exit
  // code.
  struct {
    const char *what;
    std::map<std::string, std::string> env;
    std::function<void()> make;
    std::vector<std::string> lines;
  } cases[] = {
      {"RA names no directory",
       {{"RA", nowhere}},
       [] {},
       {"CONFIG.RA: " + upper(nowhere) + "\\CONFIG.RA -> " + dir.path() +
            "/NOWHERE/RA/CONFIG.RA: not there: '" + dir.path() + "/NOWHERE' is not there",
        "next run: would report: Unable to open '" + upper(nowhere) +
            "\\CONFIG.RA' : No such file or directory; exit code 3"}},
      {"CONFIG.RA names a directory without LASTCALL.BBS",
       {},
       [&] { write_file(tree.ra_dir + "/CONFIG.RA", make_ra_config(0x0120, dir / "empty")); },
       {"LASTCALL.BBS: " + dir.path() + "/empty\\LASTCALL.BBS -> " + dir.path() +
            "/empty/LASTCALL.BBS: not there",
        "warning: no LASTCALL.BBS in " + dir.path() +
            "/empty, the BBS directory of CONFIG.RA: every run finds nothing new until the BBS "
            "writes it there. A BBS that has had callers writes them elsewhere: see the system "
            "directory in CONFIG.RA; there is one beside CONFIG.RA, in " +
            tree.ra_dir + "/LASTCALL.BBS",
        "next run: would find nothing new: there is no LASTCALL.BBS; exit code 0"}},
      {"CONFIG.RA names a directory that is not there",
       {},
       [&] { write_file(tree.ra_dir + "/CONFIG.RA", make_ra_config(0x0120, dir / "gone/ra")); },
       {"BBS directory: " + dir.path() + "/gone/ra\\ -> " + dir.path() + "/gone/ra: not there: '" +
            dir.path() + "/gone' is not there",
        "next run: would report: Unable to open '" + dir.path() +
            "/gone/ra\\LASTCALL.BBS' : No such file or directory; exit code 1"}},
      {"RA on a drive without DOSDRIVE_D",
       {{"RA", "D:\\RA"}},
       [] {},
       {"CONFIG.RA: D:\\RA\\CONFIG.RA -> (no host path): Invalid drive (DOSDRIVE_D is not set); "
        "set DOSDRIVE_D to the host directory that stands for drive D:",
        "next run: would report: Unable to open 'D:\\RA\\CONFIG.RA' : Invalid drive (DOSDRIVE_D "
        "is not set); exit code 3"}},
      {"the same with DOSDRIVE_D, and the configuration on that drive",
       {{"RA", "d:\\ra"}, {"QM", "D:\\QM"}, {"DOSDRIVE_D", dir.path()}},
       [&] {
         // CONFIG.RA and SETUP.QM both name drive D:, which DOSDRIVE_D maps to the scratch
         // directory, so D:\RA and D:\QM lead back to the tree's own directories.
         write_file(tree.ra_dir + "/CONFIG.RA", make_ra_config(0x0120, "D:\\RA"));
         write_file(tree.qm_dir + "/SETUP.QM", make_qm_ctl("D:\\QM\\"));
       },
       {"CONFIG.RA: D:\\RA\\CONFIG.RA -> " + tree.ra_dir +
            "/CONFIG.RA: accepted; revision "
            "0x0120, BBS directory D:\\RA",
        "LASTCALL.BBS: D:\\RA\\LASTCALL.BBS -> " + lastcall_bbs() +
            ": 2 records, the newest "
            "'John Doe' (Springfield), dated " +
            dos_date_of(get_mtime(lastcall_bbs())),
        "INBOUND.HIS: D:\\QM\\INBOUND.HIS -> " + qm("INBOUND.HIS") + ": not there: a run makes it",
        "next run: would hand over 'John Doe' to INBOUND.HIS; exit code 0"}},
  };
  for (const auto &c : cases) {
    make_tree(dir.path(), {caller_spec{}, caller}); // made anew over what the last case changed
    set_mtime(lastcall_bbs(), written);
    // A stamp left by the run of an earlier case would make John Doe an old caller, and the last
    // case expects him to be handed over.
    std::filesystem::remove_all(stamp());
    c.make();
    run_result r = check({}, c.env);
    for (const std::string &line : c.lines)
      EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << c.what << ": " << line << "\n"
                                                            << r.out;
    // Warnings belong to setups that run but may not do what is wanted. Where the forecast is a
    // failure with exit code 1, its report gives the reason and no warning may stand beside it.
    bool fails = c.lines.back().find("exit code 1") != std::string::npos;
    EXPECT_TRUE(!fails || line_of(r.out, "warning: ").empty()) << c.what << "\n" << r.out;
    auto [report, code] = predicted(next_run(r));
    run_result ran = run({}, c.env);
    // The program ends its console lines in CR CR LF; without the CRs the report can be looked for
    // with a plain line feed.
    std::erase(ran.out, '\r');
    EXPECT_EQ(ran.code, code) << c.what;
    // The check has two results here: a run that would end with 3 gives 1 as well as one that
    // would end with 1.
    EXPECT_EQ(r.code, code == 0 ? 0 : 1) << c.what;
    EXPECT_TRUE(report.empty() || ran.out.find(report + "\n") != std::string::npos) << c.what;
  }
}

// A host name on the way that holds control bytes is shown escaped, in every part of a line:
// no escape sequence from a directory's name reaches the terminal.
TEST_F(Check, ControlBytesOfAMissingDirectoryAreEscaped) {
  std::string ra = dir / "no\x1b[2Jwhere/ra";
  run_result r = check({}, {{"RA", ra}});
  // The directory does not exist and RA is upper-cased, so the name is expected in capitals, with
  // the escape byte written out, both in the path and in the part that says what is missing.
  std::string shown = dir.path() + "/NO\\x1B[2JWHERE";
  EXPECT_NE(r.out.find(shown + "/RA/CONFIG.RA: not there: '" + shown + "' is not there\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  // A text file's name, as the step's label and in the warning.
  r = check({"/textfile=NONE\\\x1b[2JX.TXT"});
  // The text file lies in a directory NONE that is missing. The DOS separator stands right before
  // the written-out escape byte, hence two backslashes in a row before x1B; the separator itself
  // is not doubled.
  EXPECT_EQ(line_of(r.out, "warning: "),
            "warning: \\x1B[2JX.TXT cannot be opened now: a run with a new caller would report "
            "\"Unable to create 'NONE\\\\x1B[2JX.TXT' : No such file or directory\"")
      << r.out;
  EXPECT_NE(r.out.find("\n\\x1B[2JX.TXT: NONE\\\\x1B[2JX.TXT -> "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

// What the run would do that a sysop may not mean is said before the end.
TEST_F(Check, WarnsOfWhatASysopMayNotMean) {
  // The file names use the number as given, the task byte its low eight bits: 300 - 256 = 44, and
  // -1 gives 255. A value that is not a number counts as far as its leading digits go, 1x as 1 and
  // l as 0, and task 0 leads to the names without a number.
  struct {
    std::vector<std::string> switches;
    const char *task;
    std::string warning;
  } cases[] = {
      {{"/textfile="},
       "1",
       "warning: /textfile is given without a value: the run writes no text line"},
      {{},
       "300",
       "warning: TASK is 300, outside 1 to 255: the history file is INB300.HIS, but its "
       "records' task byte is 44, the number's low eight bits"},
      {{},
       "-1",
       "warning: TASK is -1, outside 1 to 255: the history file is INB-1.HIS, but its records' "
       "task byte is 255, the number's low eight bits"},
      {{},
       "l",
       "warning: TASK is 'l', which is not a number: the run reads it as task 0, "
       "INBOUND.HIS and LASTCALL.QM"},
      {{},
       "1x",
       "warning: TASK is '1x', which is not a number: the run reads it as task 1, "
       "INB1.HIS and LASTC1.QM"},
  };
  for (const auto &c : cases) {
    run_result r = check(c.switches, {{"TASK", c.task}});
    // A warning alone leaves the exit code at 0.
    EXPECT_EQ(r.code, 0) << c.task;
    EXPECT_EQ(line_of(r.out, "warning: "), c.warning) << r.out;
  }
  // 255 is the last number in range and must bring no warning; /t is short for /textfile and has
  // its value here.
  EXPECT_EQ(line_of(check({"/t=CALLS.TXT"}, {{"TASK", "255"}}).out, "warning: "), "");
}

// The sharing conventions, and a dosemu2 lock area that is ignored with the reason why.
TEST_F(Check, SharingConventionsAndAnIgnoredLockArea) {
  std::string root = dir / "locks", area = root + "/dosemu2_" + std::to_string(getuid());
  std::string line = "sharing: dosemu2's lock directories (dosemu2): ";
  // 0755 lets just the owner make entries in the area, which is then followed; 0775 lets the group
  // do so too, and the area is ignored with the reason given.
  struct {
    const char *what;
    mode_t mode; // 0: no area
    std::string says;
  } cases[] = {
      {"none", 0, "not followed; no lock area " + area + ": no dosemu2 of this user has made one"},
      {"trusted", 0755, "followed; in " + area},
      {"writable by its group", 0775,
       "not followed; " + area +
           " is ignored: it is writable by its group, and an area that "
           "others can change could fake held locks or, through a link, have directories made "
           "elsewhere"},
  };
  for (const auto &c : cases) {
    // Each case starts without an area, so that the one of the case before is gone together with
    // its mode.
    std::filesystem::remove_all(root);
    make_dirs(root);
    if (c.mode) {
      make_dirs(area);
      // The mode is set once the directory exists, as the umask takes bits away at creation: with
      // 022 a 0775 would come out as 0755, and the last case would repeat the one before it.
      chmod(area.c_str(), c.mode);
    }
    run_result r = check({}, {{"QUORBINE_LOCK_ROOT", root}});
    EXPECT_EQ(line_of(r.out, line), line + c.says) << c.what << "\n" << r.out;
    EXPECT_EQ(line_of(r.out, "sharing: quorbine's own markers"),
              "sharing: quorbine's own markers (other copies of quorbine): followed; byte-range "
              "locks from 0x200000000 on, in each file");
    // Its reads leave the area as they found it.
    EXPECT_TRUE(!c.mode || std::filesystem::is_empty(area)) << c.what;
  }
}

// A missing stamp that cannot be made stops a run only when it has a caller to hand over.
TEST_F(Check, AStampThatCannotBeMadeStopsOnlyAHandOver) {
  // The journal is there, empty, before the directory is closed to writing. Otherwise the run
  // would have two files to make in it, and the failure could be the journal's instead of the
  // stamp's.
  write_file(journal(), {});
  const std::string made = "Unable to create '" + tree.ra_dir + "\\QUORBINE.TIM' : Access denied";
  // The second case reads LASTCALL.BBS while the table is built, before the first case empties the
  // file, and its round writes the callers back.
  struct {
    bytes lastcall;
    std::string next, out;
    int code;
  } cases[] = {
      {{},
       "next run: would find nothing new: LASTCALL.BBS holds no whole record; exit code 0",
       nothing_new,
       0},
      {read_file(lastcall_bbs()), "next run: would report: " + made + "; exit code 1",
       banner + made + "\r\r\n", 1},
  };
  for (const auto &c : cases) {
    write_file(lastcall_bbs(), c.lastcall);
    give_to_nobody(dir.path());
    // Mode 0555 keeps new names such as the stamp out of the BBS directory, while a file already
    // there can still be written. The second round relies on this: the directory is closed already
    // when it writes LASTCALL.BBS.
    chmod(tree.ra_dir.c_str(), 0555);
    // Root is not held by permission bits, so both the check and the run happen inside this scope.
    // It ends with the round, before the next case writes its files.
    unprivileged_scope user;
    run_result r = check({});
    EXPECT_EQ(next_run(r), c.next) << r.out;
    run_result ran = run();
    EXPECT_EQ(ran.code, c.code);
    EXPECT_EQ(ran.out, c.out);
  }
}

// The next run's report, as the check foretells it, is the run's own.
TEST_F(Check, ForetellsTheRunsReport) {
  sample_tree other = make_tree(dir / "other", {caller_spec{}});
  // Declared outside the table because a case's make fills it, and the file has to stay held
  // through both the check and the run.
  std::unique_ptr<dos_holder> holder;
  struct {
    const char *what;
    std::vector<std::string> switches;
    std::function<void()> make;
    std::string report;
  } cases[] = {
      {"a last-call file that is not there",
       {"/lastcall"},
       [] {},
       "Unable to open '" + qm("LASTCALL.QM") + "' : No such file or directory"},
      {"a read-only history",
       {},
       [&] {
         write_file(qm("INBOUND.HIS"), {});
         chmod(qm("INBOUND.HIS").c_str(), 0444);
       },
       "Unable to open '" + qm("INBOUND.HIS") + "' : Access denied"},
      {"a history that another program holds",
       {},
       [&] {
         write_file(qm("INBOUND.HIS"), {});
         holder = std::make_unique<dos_holder>(qm("INBOUND.HIS"), DOS_READ_WRITE | DOS_DENY_ALL);
       },
       "Unable to open '" + qm("INBOUND.HIS") + "' : Access denied"},
      {"a stamp that is a directory",
       {},
       [&] { make_dirs(stamp()); },
       "Unable to create '" + tree.ra_dir + "\\QUORBINE.TIM' : Access denied"},
      {"a journal made for another BBS",
       {},
       [&] { journal_of(other); },
       "Unable to finish the hand-over in '" + tree.ra_dir +
           "\\QUORBINE.JNL' : it was made for the BBS in '" + other.ra_dir + "'"},
  };
  for (const auto &c : cases) {
    make_tree(dir.path(), {caller_spec{}, caller});
    c.make();
    run_result r = check(c.switches);
    EXPECT_EQ(r.code, 1) << c.what;
    auto [report, code] = predicted(next_run(r));
    EXPECT_EQ(report, c.report) << c.what << "\n" << r.out;
    run_result ran = run(c.switches);
    std::erase(ran.out, '\r');
    EXPECT_EQ(ran.code, code) << c.what;
    std::string plain = banner;
    std::erase(plain, '\r');
    // The whole console is compared: the banner, the one report and nothing else, so no caller was
    // handed over before the failure.
    EXPECT_EQ(ran.out, plain + report + "\n") << c.what;
    // The hold ends before the history is removed, and the next case starts without one.
    // remove_all serves for a stamp that is a file, for the directory that one case puts in its
    // place, and when there is none.
    holder.reset();
    std::filesystem::remove_all(stamp());
    std::filesystem::remove_all(journal());
    std::filesystem::remove_all(qm("INBOUND.HIS"));
  }

  // A hand-over left in the journal is finished first.
  ASSERT_NE(run({}, {{"QUORBINE_FAULT", "point:intent-written:kill"}}).code, 0);
  run_result r = check({});
  EXPECT_EQ(r.code, 0);
  // John Doe is finished from the journal and counts as taken from then on, so nothing is new
  // after him; the date is that of LASTCALL.BBS, which has not changed since.
  EXPECT_EQ(next_run(r), "next run: would finish the hand-over in QUORBINE.JNL (Added user 'John "
                         "Doe' to INBOUND.HIS), then find nothing new since " +
                             dos_date_of(get_mtime(lastcall_bbs())) +
                             ", when hand-over 1 took 'John Doe'; exit code 0");
  EXPECT_EQ(run().out.find(added("INBOUND.HIS")), 0u); // the caller finished, once

  // One whose output another program holds stops the run there.
  add_callers(lastcall_bbs(), {"Ada"});
  ASSERT_NE(run({}, {{"QUORBINE_FAULT", "point:intent-written:kill"}}).code, 0);
  auto mailer = std::make_unique<dos_holder>(qm("INBOUND.HIS"), DOS_READ_WRITE | DOS_DENY_ALL);
  // Without a real hold the run would finish the journal, and the rest of the test, which needs it
  // unfinished, would have nothing to work on.
  ASSERT_TRUE(mailer->held());
  r = check({});
  auto [report, code] = predicted(next_run(r));
  EXPECT_EQ(report, "Unable to finish the hand-over in '" + tree.ra_dir +
                        "\\QUORBINE.JNL' : Unable to open '" + qm("INBOUND.HIS") +
                        "' : Access denied");
  run_result ran = run();
  EXPECT_EQ(ran.code, code);
  // The history was held, so Ada is not handed over and her hand-over stays in the journal for the
  // next part.
  EXPECT_EQ(ran.out, banner + report + "\r\r\n");

  // One finished before the run fails to read LASTCALL.BBS.
  mailer.reset();
  // The history is free again and LASTCALL.BBS is held in its place. Finishing the journal comes
  // before LASTCALL.BBS is read, so the console has Ada's line first and the failure after it, and
  // the exit code is still 1.
  dos_holder bbs(lastcall_bbs(), DOS_READ | DOS_DENY_ALL);
  ASSERT_TRUE(bbs.held());
  std::string denied = "Unable to open '" + tree.ra_dir + "\\LASTCALL.BBS' : Access denied";
  EXPECT_EQ(next_run(check({})), "next run: would finish the hand-over in QUORBINE.JNL (Added user "
                                 "'Ada' to INBOUND.HIS), then report: " +
                                     denied + "; exit code 1");
  ran = run();
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.out, banner + added_line("Ada", "INBOUND.HIS") + denied + "\r\r\n");
}

// The check's forecast is the run's own, over setups made from a table: each of several
// command lines on broken configurations, held files, journals of other setups, a missing
// stamp and a read-only output. The check runs first, then the run: the same exit code, a
// failure's report the run's console after its banner, a hand-over the callers the run added.
TEST_F(Check, ForecastIsTheRunThatFollows) {
  std::unique_ptr<dos_holder> holder;
  // No switch, each output switch alone, both together, and a switch that does not exist, so that
  // a refused command line meets the broken setups too.
  const std::vector<std::vector<std::string>> command_lines = {
      {}, {"/lastcall"}, {"/textfile=A.TXT"}, {"/lastcall", "/textfile=A.TXT"}, {"/nowhere"}};
  // A make starts from a fresh tree with two callers and brings it into one state; for some this
  // takes a whole earlier run, for others a run killed after its intent, which leaves a journal to
  // finish.
  struct {
    const char *what;
    std::function<void()> make;
  } setups[] = {
      {"a new caller and no stamp", [] {}},
      {"nothing new", [&] { run({}); }},
      {"a stamp of another release",
       [&] {
         run({});
         // An empty stamp counts by its date alone. Ada is added after it is written, so
         // LASTCALL.BBS is not the file that the earlier run saw.
         write_file(stamp(), {});
         add_callers(lastcall_bbs(), {"Ada"});
       }},
      {"a broken SETUP.QM", [&] { write_file(tree.qm_dir + "/SETUP.QM", bytes(40, 1)); }},
      {"a CONFIG.RA of another revision",
       [&] { write_file(tree.ra_dir + "/CONFIG.RA", make_ra_config(0x0300, tree.ra_dir)); }},
      {"a read-only history",
       [&] {
         write_file(qm("INBOUND.HIS"), {});
         chmod(qm("INBOUND.HIS").c_str(), 0444);
       }},
      {"a read-only text file",
       [&] {
         write_file(dir / "A.TXT", {});
         chmod((dir / "A.TXT").c_str(), 0444);
       }},
      {"a journal of a run with a text file",
       [&] {
         // The journal records the outputs of this command line, while the run that meets it has
         // the switches of the table's line, which differ in four rounds of five.
         run({"/textfile=A.TXT"}, {{"QUORBINE_FAULT", "point:intent-written:kill"}});
       }},
      {"a journal of a run with the last-call file",
       [&] {
         write_file(qm("LASTCALL.QM"), bytes(84, 0));
         run({"/lastcall"}, {{"QUORBINE_FAULT", "point:intent-written:kill"}});
       }},
      {"a journal of another BBS", [&] { journal_of(make_tree(dir / "other", {caller_spec{}})); }},
      {"a journal whose history another program holds",
       [&] {
         run({}, {{"QUORBINE_FAULT", "point:intent-written:kill"}});
         holder = std::make_unique<dos_holder>(qm("INBOUND.HIS"), DOS_READ_WRITE | DOS_DENY_ALL);
       }},
  };
  std::string plain = banner;
  std::erase(plain, '\r');
  int compared = 0;
  for (const auto &setup : setups)
    for (const std::vector<std::string> &line : command_lines) {
      std::string what = setup.what + std::string(" with");
      for (const std::string &w : line) what += " " + w;
      // The whole tree goes: a round may leave a journal, a stamp, read-only files or a second
      // tree beside this one, and the next must not start from them.
      std::filesystem::remove_all(dir.path());
      make_dirs(dir.path());
      make_tree(dir.path(), {caller_spec{}, caller});
      setup.make();
      // Taken after make, which writes on purpose, so that a difference is the check's doing.
      auto before = tree_state(dir.path());
      std::string next = next_run(check(line));
      EXPECT_TRUE(tree_state(dir.path()) == before) << what << ": the check wrote";
      run_result ran = run(line);
      // The file was held for the check and the run alike; it is let go before the next round
      // removes the tree.
      holder.reset();
      std::erase(ran.out, '\r');
      // An ASSERT, because the output is cut behind the banner right after this and the cut would
      // mean nothing without it.
      ASSERT_EQ(ran.out.compare(0, plain.size(), plain), 0) << what << "\n" << ran.out;
      std::string said = ran.out.substr(plain.size());
      size_t code_at = next.rfind("exit code ");
      ASSERT_NE(code_at, std::string::npos) << what << "\n" << next;
      EXPECT_EQ(ran.code, std::atoi(next.c_str() + code_at + 10)) << what << "\n" << next;
      // This finds "would report: " as well as "then report: ". With the latter the line of a
      // finished hand-over comes first in the console, so the report is compared with the end of
      // the output and not with the whole of it.
      size_t report_at = next.find("report: ");
      if (report_at != std::string::npos) { // what the run ends with, after anything it finished
        std::string report = next.substr(report_at + 8, next.rfind("; exit code ") - report_at - 8);
        EXPECT_TRUE(said.ends_with(report + "\n")) << what << "\n" << next << "\n" << said;
      } else if (next.find(" after it reports:") == std::string::npos) {
        // The callers that it hands over, as the run adds them.
        std::vector<std::string> foretold, added;
        // With a space this matches "would hand over" but not the "hand-over" of a journal being
        // finished. The names stop at " to ": "'Ada Lovelace' and 'Alan Turing' to INB1.HIS"
        // leaves two names and no file.
        size_t over = next.find("hand over ");
        std::string names =
            over == std::string::npos ? "" : next.substr(over, next.find(" to ", over) - over);
        // Quotes are taken in pairs: q is at the opening one, end at the closing one, and the
        // search goes on behind it.
        for (size_t q = names.find('\''); q != std::string::npos; q = names.find('\'', q + 1)) {
          size_t end = names.find('\'', q + 1);
          foretold.push_back(names.substr(q + 1, end - q - 1));
          q = end;
        }
        // 12 is the length of "Added user '", so a name runs from there to the next quote.
        for (size_t a = said.find("Added user '"); a != std::string::npos;
             a = said.find("Added user '", a + 1))
          added.push_back(said.substr(a + 12, said.find('\'', a + 12) - a - 12));
        // A finished journal's callers come first in the run's console: the forecast names
        // only the new ones.
        if (next.find("finish the hand-over") != std::string::npos && !added.empty())
          added.erase(added.begin());
        // Taking one name off is enough for a finished journal, as the setups leave a single
        // caller in theirs. When the forecast names nobody the first list is empty, and the run
        // must then not have added a new caller either.
        EXPECT_EQ(foretold, added) << what << "\n" << next << "\n" << said;
      }
      compared++;
    }
  // 11 setups by 5 command lines are 55 rounds; the count shows that none was left out.
  EXPECT_EQ(compared, int(std::size(setups) * command_lines.size()));
}
#endif

// A rejected command line names the word that the run's parser stops at, and why.
TEST_F(Check, NamesTheRejectedSwitch) {
  std::string long_name = "/t=" + std::string(81, 'x');
  // The expected line repeats the whole command line and then names the one word refused. With
  // stray in front the parser stops there and says nothing of /lastcall; the long name has 81
  // characters, one more than allowed.
  struct {
    std::vector<std::string> switches;
    std::string line;
  } cases[] = {
      {{"/lastcall", "/bogus"}, "/lastcall /bogus: rejected: '/bogus': an unknown switch"},
      {{"stray", "/lastcall"},
       "stray /lastcall: rejected: 'stray': a word without a switch "
       "character"},
      {{"/l", "/textfile"}, "/l /textfile: rejected: '/textfile': a switch without its value"},
      {{long_name},
       long_name + ": rejected: '" + long_name +
           "': The name of the text file is longer than 80 characters"},
  };
  for (const auto &c : cases) {
    run_result r = check(c.switches);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(line_of(r.out, "switches: "), "switches: " + c.line);
  }
}

#ifndef _WIN32
// A file that cannot be opened for its permissions is told with its owner, group and mode,
// and the user that checks: here the history, and the mailer directory where it is missing.
TEST_F(Check, NamesTheOwnerAndModeOfARefusedFile) {
  auto user = [](uid_t id) { return std::string(getpwuid(id)->pw_name); };
  auto group = [](gid_t id) { return std::string(getgrgid(id)->gr_name); };
  // The effective ids, as these decide about access and the message names the user who checks.
  std::string me = user(geteuid()), my_group = group(getegid());
  std::string history = native(qm("INBOUND.HIS"));
  // In the first case the owner meets a mode without write permission. In the second the directory
  // is open to everyone, so the refusal comes from the history's 0644. In the third there is no
  // history and the directory's 0755 keeps another user from making it, so the message gives the
  // directory's owner and mode.
  struct {
    const char *what;
    bool as_nobody;
    mode_t history, qm_dir; // 0: no history
    std::string message;
  } cases[] = {
      {"a read-only history", false, 0444, 0755,
       "Access denied (owner " + me + ", group " + my_group + ", mode 0444; checked as " + me +
           ")"},
      {"another user's history", true, 0644, 0777,
       "Access denied (owner " + me + ", group " + my_group + ", mode 0644; checked as " +
           user(65534) + ")"},
      {"a mailer directory that another user may not write", true, 0, 0755,
       "not there, and cannot be made: Access denied (directory " + native(tree.qm_dir) +
           ": owner " + me + ", group " + my_group + ", mode 0755; checked as " + user(65534) +
           ")"},
  };
  for (const auto &c : cases) {
    if (c.as_nobody && geteuid() != 0) continue; // nobody is the tests' own user then
    std::filesystem::remove(qm("INBOUND.HIS"));
    open_to_all(dir.path());
    if (c.history) {
      write_file(qm("INBOUND.HIS"), {});
      chmod(qm("INBOUND.HIS").c_str(), c.history);
    }
    // Set after the calls above, so that the mode of the case is the one in force during the
    // check.
    chmod(tree.qm_dir.c_str(), c.qm_dir);
    std::unique_ptr<unprivileged_scope> scope;
    // Held by a pointer so that it can end right after the check: the next round removes files and
    // changes modes as the tests' own user again.
    if (c.as_nobody) scope = std::make_unique<unprivileged_scope>();
    run_result r = check({});
    scope.reset();
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_EQ(line_of(r.out, "INBOUND.HIS: "),
              "INBOUND.HIS: " + tree.qm_dir + "/INBOUND.HIS -> " + history + ": " + c.message)
        << c.what;
  }
  // A read-only attribute, which refuses whatever the mode allows, is named too.
  chmod(tree.qm_dir.c_str(), 0755);
  write_file(qm("INBOUND.HIS"), {});
  chmod(qm("INBOUND.HIS").c_str(), 0644);
  // Mode 0644 lets the owner write, so the refusal can come from the attribute alone. The length 3
  // leaves out the closing zero of "0x1". Where the file system has no user attributes the call
  // fails, and the test is skipped with the cases above already checked.
  if (setxattr(qm("INBOUND.HIS").c_str(), "user.DOSATTRIB", "0x1", 3, 0) != 0)
    GTEST_SKIP() << "no user extended attributes on the scratch file system";
  EXPECT_EQ(line_of(check({}).out, "INBOUND.HIS: "),
            "INBOUND.HIS: " + tree.qm_dir + "/INBOUND.HIS -> " + history +
                ": Access denied (owner " + me + ", group " + my_group +
                ", mode 0644, read-only attribute; checked as " + me + ")");
}
#endif

#ifndef _WIN32 // node files and DOSDRIVE_X are the POSIX host's
// --env reads a node file as the unit does: its variables are the run's whole environment of
// quorbine's own, its QUORBINE_SWITCHES the run's switches; the check foretells that run.
TEST_F(Check, NodeFileAsTheUnitReadsIt) {
  write_file(qm("LASTC1.QM"), bytes(84, 0));
  std::string node = dir / "node1.env";
  // The single quotes keep the backslashes in the values and hold the two switches together as one
  // value, which is split at the blank later. The DOSDRIVE_M behind the # must count as not set.
  write_text(node, "# the node's variables\n"
                   "DOSDRIVE_C=" +
                       dir.path() +
                       "\n"
                       "#DOSDRIVE_M=/srv/bbs/mailer\n"
                       "RA='C:\\RA'\n"
                       "QM='C:\\QM'\n"
                       "TASK=1\n"
                       "QUORBINE_SWITCHES='/lastcall /textfile=CALLERS.TXT'\n");
  // What the shell that runs the check has set counts for nothing.
  std::map<std::string, std::string> shell = {{"RA", "/nowhere"},
                                              {"qm", "/nowhere"},
                                              {"TASK", "7"},
                                              {"DOSDRIVE_M", dir.path()},
                                              {"QUORBINE_SWITCHES", "/bogus"}};
  // --env and its file go where the switches would stand, as the run's switches come from the
  // file. The values in shell would lead to another directory, task 7 and an unknown switch if
  // they counted.
  run_result r = check({"--env", node}, shell);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(line_of(r.out, "node file: "),
            "node file: " + node +
                ": sets DOSDRIVE_C RA QM TASK QUORBINE_SWITCHES; switches /lastcall "
                "/textfile=CALLERS.TXT");
  // The values are the file's, TASK=1 and not 7, and DOSDRIVE_M is absent although shell sets it.
  EXPECT_EQ(line_of(r.out, "environment: "),
            "environment: RA=C:\\RA  QM=C:\\QM  TASK=1  DOSDRIVE_C=" + dir.path());
  EXPECT_EQ(next_run(r), "next run: would hand over 'John Doe' to INB1.HIS, LASTC1.QM and "
                         "CALLERS.TXT; exit code 0");
  // The run with the file's variables does what was foretold.
  run_result ran =
      run_program(QUORBINE_EXE, {"/lastcall", "/textfile=CALLERS.TXT"}, dir.path(),
                  {{"DOSDRIVE_C", dir.path()}, {"RA", "C:\\RA"}, {"QM", "C:\\QM"}, {"TASK", "1"}});
  EXPECT_EQ(ran.code, 0);
  // The console line does not mention the text file, so the forecast names three outputs and the
  // run's line two.
  EXPECT_EQ(ran.out, added("INB1.HIS and LASTC1.QM"));

  // The mailer on a drive whose variable the file leaves commented out: the run's bare name,
  // the check's cause.
  write_text(node, "DOSDRIVE_C=" + dir.path() + "\n#DOSDRIVE_M=" + dir.path() +
                       "\nRA='C:\\RA'\nQM='M:\\QM'\n");
  r = check({"--env", node}, shell);
  EXPECT_EQ(r.code, 1);
  // The longer start picks the line for drive M: by its DOS name. shell still sets DOSDRIVE_M to a
  // directory that exists, so "not set" also shows that it does not reach the check.
  EXPECT_EQ(line_of(r.out, "SETUP.QM: M:\\QM\\SETUP.QM"),
            "SETUP.QM: M:\\QM\\SETUP.QM -> (no host path): Invalid drive (DOSDRIVE_M is not set); "
            "set DOSDRIVE_M to the host directory that stands for drive M:");
  // The run's report has the bare file name and no drive, so the cause can be read just in the
  // check's line above. The check ends with 1 where the run would end with 3.
  EXPECT_EQ(next_run(r), "next run: would report: Unable to open 'SETUP.QM' : No such file or "
                         "directory; exit code 3");

  // A node file that cannot be read ends the check as the unit's start fails.
  for (const std::string &bad : {dir / "missing.env", dir.path()}) {
    r = check({"--env", bad});
    EXPECT_EQ(r.code, 1) << bad;
    EXPECT_EQ(r.out, "") << bad;
    // Position 0 makes this a test of the front alone; the cause behind it differs between a
    // missing file and a directory.
    EXPECT_EQ(r.err.rfind("quorbine-inspect: cannot read the node file '" + bad + "': ", 0), 0u)
        << r.err;
  }
}
#endif
