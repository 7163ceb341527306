// End-to-end tests: the built quorbine run as a process on scratch BBS and mailer trees.
#include "handover.h"

#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#endif

TEST_F(Handover, DefaultRunThenNothingNew) {
  run_result r = run();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, added("INBOUND.HIS"));
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), expected_history(0));
  // The stamp remembers the record handed over: its second record, at offset 46.
  bytes st = read_file(stamp()), bbs = read_file(lastcall_bbs());
  ASSERT_GE(st.size(), 164u);
  EXPECT_EQ(std::string(st.begin(), st.begin() + 4), "QTIM");
  EXPECT_EQ(get_u32le(&st[42]), 1u);
  EXPECT_EQ(bytes(st.begin() + 46, st.begin() + 164), bytes(bbs.begin() + 118, bbs.end()));
  EXPECT_FALSE(file_exists(qm("LASTCALL.QM")));

  r = run();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, nothing_new);
  EXPECT_EQ(read_file(qm("INBOUND.HIS")).size(), 102u);

  // The BBS writes LASTCALL.BBS again with the same callers: nobody is new.
  set_mtime(lastcall_bbs(), time(nullptr) + 4);
  EXPECT_EQ(run().out, nothing_new);
  // A new caller: the next run appends a second record.
  add_callers(lastcall_bbs(), {"John Doe"});
  r = run();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, added("INBOUND.HIS"));
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), concat(expected_history(0), expected_history(0)));
}

TEST_F(Handover, TaskNumbers) {
  struct {
    const char *task;
    std::string history, lastcall;
    uint8_t task_byte;
  } cases[] = {
      {"3", "INB3.HIS", "LASTC3.QM", 3},
      {"-2", "INB-2.HIS", "LASTC-2.QM", 254},
      {"0", "INBOUND.HIS", "LASTCALL.QM", 0},
      {"", "INBOUND.HIS", "LASTCALL.QM", 0},
      {"node", "INBOUND.HIS", "LASTCALL.QM", 0},
      {"300", "INB300.HIS", "LASTC300.QM", 44},
      {"-32768", "INB-32768.HIS", "LASTC-32768.QM", 0},
  };
  for (const auto &c : cases) {
    std::remove(stamp().c_str());
    write_file(qm(c.lastcall), bytes(84, 0xEE));
    run_result r = run({"/lastcall"}, {{"TASK", c.task}});
    EXPECT_EQ(r.code, 0) << c.task;
    EXPECT_EQ(r.out, added(c.history, c.lastcall)) << c.task;
    EXPECT_EQ(read_file(qm(c.history)), expected_history(c.task_byte)) << c.task;
    EXPECT_EQ(read_file(qm(c.lastcall)), expected_lastcall()) << c.task;
    std::remove(qm(c.history).c_str());
    std::remove(qm(c.lastcall).c_str());
  }
}

TEST_F(Handover, LastCallFile) {
  bytes tail(116, 0x5A);
  struct {
    const char *what;
    bool exists;
    bytes before, after;
  } cases[] = {
      {"84 bytes", true, bytes(84, 0xEE), expected_lastcall()},
      {"200 bytes", true, concat(bytes(84, 0xEE), tail), concat(expected_lastcall(), tail)},
      {"empty", true, bytes(), expected_lastcall()},
  };
  for (const auto &c : cases) {
    std::remove(stamp().c_str());
    write_file(qm("LASTCALL.QM"), c.before);
    run_result r = run({"-l"});
    EXPECT_EQ(r.code, 0) << c.what;
    EXPECT_EQ(r.out, added("INBOUND.HIS", "LASTCALL.QM")) << c.what;
    EXPECT_EQ(read_file(qm("LASTCALL.QM")), c.after) << c.what;
  }
}

TEST_F(Handover, MissingLastCallFileLeavesTheCallerWaiting) {
  run_result r = run({"/lastcall"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, banner + "Unable to open '" + qm("LASTCALL.QM") +
                       "' : No such file or directory\r\r\n");
  EXPECT_TRUE(read_file(qm("INBOUND.HIS")).empty()); // created, nothing written
  EXPECT_FALSE(file_exists(stamp()));
  EXPECT_FALSE(file_exists(qm("LASTCALL.QM")));

  write_file(qm("LASTCALL.QM"), bytes());
  r = run({"/lastcall"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), expected_history(0));
}

TEST_F(Handover, NegatedLastCallAndTextFile) {
  std::string text = dir / "callers.txt";
  run_result r = run({"/lastcall", "/nolastcall", "/textfile=callers.txt"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, added("INBOUND.HIS"));
  std::string line = "23:40- 0:00  John Doe, Springfield";
  line += std::string(60 - line.size(), ' ') + "   2400     42   1\r\n";
  EXPECT_EQ(to_string(read_file(text)), line);

  // Appended, also behind a last line without a line end.
  write_text(text, "old line without end");
  std::remove(stamp().c_str());
  r = run({"-t:" + text});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(to_string(read_file(text)), "old line without end" + line);
}

TEST_F(Handover, RejectedCommandLines) {
  for (std::vector<std::string> args : {std::vector<std::string>{"/x"},
                                        {"/"},
                                        {"stray"},
                                        {"/textfile"},
                                        {"--lastcall"},
                                        {"--HELP"},
                                        {"--hel"},
                                        {"-help"},
                                        {"/help"},
                                        {"--help=x"},
                                        {"-version"},
                                        {"/version"},
                                        {"/" + std::string(400, 'a')}}) {
    // Rejected before any configuration file is read: none is there to read.
    run_result r = run_program(QUORBINE_EXE, args, dir.path(), {});
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.out, usage) << args[0];
  }
  EXPECT_FALSE(file_exists(qm("INBOUND.HIS")));
}

TEST_F(Handover, HelpAndVersionAsGnuToolsGiveThem) {
  struct {
    std::vector<std::string> args;
    bool help;
  } cases[] = {
      {{"--help"}, true},
      {{"--version"}, false},
      {{"/lastcall", "--help"}, true},  // anywhere on the line,
      {{"/bogus", "--version"}, false}, // also beside what the parser would reject
      {{"--version", "--help"}, false}, // the first one answers
  };
  for (const auto &c : cases) {
    run_result r = run_program(QUORBINE_EXE, c.args, dir.path(), env);
    EXPECT_EQ(r.code, 0) << c.args[0];
    EXPECT_EQ(r.err, "");
    if (c.help) {
      EXPECT_EQ(r.out.substr(0, 16), "Usage: quorbine ");
      for (const char *s : {"/lastcall", "/nolastcall", "/textfile=FILE", "--version", "RA", "QM",
                            "TASK", "DOSDRIVE_X", "Exit status"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s;
    } else {
#ifdef _WIN32
      const char *eol = "\r\n";
#else
      const char *eol = "\n";
#endif
      EXPECT_EQ(r.out, "quorbine " QUORBINE_VERSION + std::string(eol) +
                           "License: MIT. This is free software: you may change and pass it on." +
                           eol);
    }
  }
  EXPECT_FALSE(file_exists(qm("INBOUND.HIS"))); // nothing was handed over
  // The banner tells the same version.
  const std::string start = "QUORBINE " QUORBINE_VERSION " - ";
  EXPECT_EQ(run_program(QUORBINE_EXE, {"/x"}, dir.path(), {}).out.substr(0, start.size()), start);
}

TEST_F(Handover, ConfigurationFailuresEndWithThree) {
  run_result r = run_program(QUORBINE_EXE, {}, dir.path(), {});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, banner + "Unable to open 'CONFIG.RA' : No such file or directory\r\r\n");
  bytes bad = make_qm_ctl(tree.qm_dir + "/");
  bad[3] = 'E';
  write_file(tree.qm_dir + "/SETUP.QM", bad);
  r = run();
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, banner + "SETUP.QM : Fingerprint missing or invalid\r\r\n");
  EXPECT_FALSE(file_exists(qm("INBOUND.HIS")));
}

// An empty stamp, as older releases leave it: its date decides, in two-second steps.
TEST_F(Handover, FreshnessAgainstAnOlderStamp) {
  time_t t = time(nullptr) - 3600;
  t -= t % 2;
  struct {
    time_t bbs;
    bool handed_over;
  } cases[] = {{t, false}, {t + 2, true}, {t - 86400 + 7200, false}, {t + 86400 - 7200, true}};
  for (const auto &c : cases) {
    write_text(stamp(), "");
    set_mtime(stamp(), t);
    set_mtime(lastcall_bbs(), c.bbs);
    run_result r = run();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.handed_over ? added("INBOUND.HIS") : nothing_new);
    EXPECT_EQ(get_mtime(stamp()) != t, c.handed_over); // renewed only by a hand-over
  }
}

TEST_F(Handover, EmptyOrPartialLastCallBbs) {
  write_file(lastcall_bbs(), bytes(100, 'x'));
  run_result r = run();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, nothing_new);
  EXPECT_FALSE(file_exists(stamp()));
  EXPECT_FALSE(file_exists(qm("INBOUND.HIS")));

  bytes whole = concat(lastcall_record(caller), bytes(50, 'x'));
  write_file(lastcall_bbs(), whole);
  r = run();
  EXPECT_EQ(r.out, added("INBOUND.HIS"));
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), expected_history(0));
}

TEST_F(Handover, OutputsThatCannotBeOpened) {
  // A read-only history file, even for root.
  write_file(qm("INBOUND.HIS"), bytes(102, 1));
  std::filesystem::permissions(qm("INBOUND.HIS"), std::filesystem::perms::all,
                               std::filesystem::perm_options::remove);
  std::filesystem::permissions(qm("INBOUND.HIS"), std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::add);
  run_result r = run();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, banner + "Unable to open '" + qm("INBOUND.HIS") + "' : Access denied\r\r\n");
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), bytes(102, 1));
  EXPECT_FALSE(file_exists(stamp()));

  // The mailer's directory does not exist.
  write_file(tree.qm_dir + "/SETUP.QM", make_qm_ctl(dir / "gone/"));
  r = run();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, banner + "Unable to create '" + dir / "gone/INBOUND.HIS" +
                       "' : No such file or directory\r\r\n");
}

#ifndef _WIN32 // a file-size limit is a POSIX resource limit
TEST_F(Handover, WriteOverFileSizeLimitPutsEverythingBack) {
  bytes history(1900, 7), lastcall = concat(bytes(84, 0xEE), bytes(10, 1));
  std::string text = dir / "callers.txt";
  write_file(qm("INBOUND.HIS"), history);
  write_file(qm("LASTCALL.QM"), lastcall);
  write_text(text, std::string(2040, 't'));
  // The history record fits; the text line does not.
  run_result r = run({"/lastcall", "/textfile=callers.txt"}, {}, 2100);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, banner + "Error writing 'callers.txt' : Disk full\r\r\n");
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), history);
  EXPECT_EQ(read_file(qm("LASTCALL.QM")), lastcall);
  EXPECT_EQ(to_string(read_file(text)), std::string(2040, 't'));
  EXPECT_TRUE(read_file(journal()).empty());
  // A stamp made for the run is dated before any caller.
  EXPECT_LT(get_mtime(stamp()), get_mtime(lastcall_bbs()));

  r = run({"/lastcall", "/textfile=callers.txt"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), concat(history, expected_history(0)));
  EXPECT_EQ(read_file(text).size(), 2040u + 80u);
}

#endif

#ifndef _WIN32 // Windows has drive letters of its own
TEST_F(Handover, DosPathsThroughADrive) {
  write_file(tree.ra_dir + "/CONFIG.RA", make_ra_config(0x0120, "c:\\ra"));
  write_file(tree.qm_dir + "/SETUP.QM", make_qm_ctl("C:\\QM\\"));
  run_result r = run({}, {{"DOSDRIVE_C", dir.path()}, {"RA", "C:\\RA"}, {"QM", "c:/qm/"}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, added("INBOUND.HIS"));
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), expected_history(0));
  EXPECT_TRUE(file_exists(stamp()));

  // A drive without its variable says which variable is missing.
  r = run_program(QUORBINE_EXE, {}, tree.qm_dir, {{"RA", "D:\\RA"}, {"QM", "c:\\qm"}});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out,
            banner +
                "Unable to open 'D:\\RA\\CONFIG.RA' : Invalid drive (DOSDRIVE_D is not set)\r\r\n");
}
#else
TEST_F(Handover, DrivesAndLetterCaseOnWindows) {
  // The tree's paths with their letter case turned around: Windows finds them all the same.
  auto flip = [](std::string p) {
    for (char &c : p)
      c = std::isupper(static_cast<unsigned char>(c)) ? char(std::tolower(c))
                                                      : char(std::toupper(c));
    return p;
  };
  write_file(tree.ra_dir + "/CONFIG.RA", make_ra_config(0x0120, flip(tree.ra_dir)));
  write_file(tree.qm_dir + "/SETUP.QM", make_qm_ctl(flip(tree.qm_dir) + "\\"));
  run_result r = run({}, {{"RA", flip(tree.ra_dir)}, {"QM", flip(tree.qm_dir)}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, added("INBOUND.HIS"));
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), expected_history(0));
  EXPECT_TRUE(file_exists(stamp()));
  EXPECT_EQ(tree.root.substr(1, 1), ":"); // the scratch tree is on a drive
}
#endif

TEST_F(Handover, ControlBytesOfARecordNeverReachTheConsole) {
  caller_spec c;
  c.name = "Eve\x1B]0;owned\x07\x1B[2J\r";
  c.logon = "23:40";
  c.logoff = "00:00";
  write_file(lastcall_bbs(), lastcall_file({c}));
  set_mtime(lastcall_bbs(), time(nullptr) - 60);
  run_result r = run();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, banner + "Added user 'Eve\\x1B]0;owned\\x07\\x1B[2J\\x0D' to INBOUND.HIS\r\r\n");
  bytes h = read_file(qm("INBOUND.HIS")); // the mailer gets the name as the BBS wrote it
  ASSERT_EQ(h.size(), 102u);
  EXPECT_EQ(std::string(h.begin() + 21, h.begin() + 21 + h[20]), "( 2400) " + c.name);
}

// The released programs link the hooks that do nothing: a fault plan and a named point that
// would end the test build's run leave theirs alone.
TEST_F(Handover, ReleasedProgramsHaveNoTestHooks) {
  const std::map<std::string, std::string> plans = {
      {"QUORBINE_FAULT", "any:1+:5,point:journal-locked:kill,point:intent-written:kill"}};
  run_result r = run({}, plans, 0, built_program("quorbine"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, added("INBOUND.HIS"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), expected_history(0));
  r = run_program(built_program("quorbine-inspect"), {qm("INBOUND.HIS")}, dir.path(), plans);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // The test build, as a check of the plans themselves, fails at its first host call.
  r = run({}, plans, 0, QUORBINE_FAULTS_EXE);
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("quorbine-faults: any 1 5"), std::string::npos) << r.err;
}

#ifndef _WIN32
// An unprivileged run reaches its program wherever the build is: here in a directory that
// only its owner may enter, as a clone below /root is.
TEST_F(Handover, UnprivilegedRunFromAPrivateDirectory) {
  make_dirs(dir / "private");
  std::string exe = dir / "private/quorbine";
  std::filesystem::copy_file(QUORBINE_EXE, exe);
  chmod((dir / "private").c_str(), 0700);
  give_to_nobody(tree.ra_dir);
  give_to_nobody(tree.qm_dir);
  unprivileged_scope user;
  run_result r = run({}, {}, 0, exe);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, added("INBOUND.HIS"));
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), expected_history(0));
}
#endif

// The sample tree's maker refuses an option it does not know rather than make a folder of
// that name; "--" lets a folder's name start with a dash.
TEST_F(Handover, SampleTreeRefusesUnknownOptions) {
  const std::string text = "usage: make-sample-tree [--] DIR\n";
  struct {
    std::vector<std::string> args;
    int code;
    std::string made, out, err_start; // the folder that holds a tree afterwards, or ""
  } cases[] = {
      {{"--help"}, 0, "", text, ""},
      {{"-x"}, 2, "", "", "make-sample-tree: unknown option '-x'\n" + text},
      {{"--dir=x"}, 2, "", "", "make-sample-tree: unknown option '--dir=x'\n" + text},
      {{"a", "b"}, 2, "", "", text},
      {{}, 2, "", "", text},
      {{"new"}, 0, "new", "sample tree in new\n", ""},
      {{"--", "-dash"}, 0, "-dash", "sample tree in -dash\n", ""},
  };
  for (const auto &c : cases) {
    std::string where = dir / "sample", what = c.args.empty() ? "(none)" : c.args[0];
    std::filesystem::remove_all(where);
    make_dirs(where);
    run_result r = run_program(built_program("make-sample-tree"), c.args, where, {});
    for (std::string *o : {&r.out, &r.err}) std::erase(*o, '\r');
    EXPECT_EQ(r.code, c.code) << what;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << what;
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << what;
    std::vector<std::string> entries;
    for (const auto &e : std::filesystem::directory_iterator(where))
      entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries,
              c.made.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.made})
        << what;
    if (!c.made.empty()) {
      EXPECT_TRUE(file_exists(where + "/" + c.made + "/RA/CONFIG.RA"));
    }
  }
}
