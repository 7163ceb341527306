// The rules that the manual pages state, each next to what the programs do.
#include "handover.h"

#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// The number of records that quorbine-inspect finds in the file that a name leads to.
std::string records_found(const std::string &name, const std::string &cwd) {
  run_result r = run_program(QUORBINE_INSPECT_EXE, {name}, cwd, {});
  // The count sits between " bytes, " (8 characters) and the first " of " in the output: "history,
  // 102 bytes, 1 record of 102 bytes" gives "1 record". Without the marker the whole output comes
  // back, so a failed comparison shows what the program said.
  size_t at = r.out.find(" bytes, ");
  return at == std::string::npos ? r.out : r.out.substr(at + 8, r.out.find(" of ") - at - 8);
}

} // namespace

// Each file in a case holds a different number of records, so the count that comes back tells
// which spelling was opened. The page is compared as source text, line breaks included: rewrapping
// that paragraph fails the test.
TEST(ManualPages, LetterCaseRule) {
  std::string page = manual_page_text("quorbine.1");
  ASSERT_NE(page.find("When several names differ only in case, the exact spelling wins, then the\n"
                      "all-lower-case spelling, then the first name in byte order."),
            std::string::npos);
  caller_spec c;
  struct {
    std::vector<std::pair<std::string, int>> files; // name on disk, records in it
    std::string found;
  } cases[] = {
      {{{"LASTCALL.BBS", 3}, {"lastcall.bbs", 2}, {"Lastcall.bbs", 1}}, "3 records"},
      {{{"lastcall.bbs", 2}, {"Lastcall.bbs", 1}, {"LastCall.bbs", 4}}, "2 records"},
      {{{"Lastcall.bbs", 1}, {"LastCall.bbs", 4}}, "4 records"}, // 'C' comes before 'c'
  };
  for (const auto &k : cases) {
    // A fresh directory per case, since a spelling left from the case before could win.
    scratch_dir dir;
    for (const auto &[name, n] : k.files)
      write_file(dir / name, lastcall_file(std::vector<caller_spec>(size_t(n), c)));
    EXPECT_EQ(records_found("LASTCALL.BBS", dir.path()), k.found) << k.files[0].first;
  }
}

// Each of the two conditions is set up alone, then neither. The refused runs must leave the caller
// still to be handed over, or the last run would have nothing to write.
TEST_F(Handover, ManualPagesReadOnlyRule) {
  std::string page = manual_page_text("quorbine.1");
  ASSERT_NE(page.find("A file is read-only when bit 0x01 of its\n.B user.DOSATTRIB\nextended "
                      "attribute says so, or when it lacks the owner write permission bit:\n"
                      "either one is enough, and this holds for root too."),
            std::string::npos);
  std::string history = qm("INBOUND.HIS");
  const std::string refused = banner + "Unable to open '" + history + "' : Access denied\r\r\n";
  write_file(history, {});
  chmod(history.c_str(), 0466); // others may write; the owner's bit is missing
  run_result r = run();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, refused);
  // The owner's bit comes back first, so that only the attribute can cause the next refusal.
  chmod(history.c_str(), 0644);
  if (setxattr(history.c_str(), "user.DOSATTRIB", "0x1", 3, 0) != 0)
    GTEST_SKIP() << "no user extended attributes on the scratch file system";
  r = run();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, refused);
  removexattr(history.c_str(), "user.DOSATTRIB");
  EXPECT_EQ(run().code, 0); // neither: written
  // One record of 102 bytes in a file that started empty: the two refused runs added nothing.
  EXPECT_EQ(read_file(history).size(), 102u);
}

TEST_F(Handover, ManualPagesExamplesAsTheProgramsPrintThem) {
  caller_spec alan;
  alan.name = "Alan Turing";
  alan.city = "Wilmslow";
  alan.logon = "23:50";
  alan.logoff = "00:10";
  write_file(lastcall_bbs(), lastcall_file({alan}));
  write_file(qm("LASTC1.QM"), bytes(84, 0));
  auto node = env;
  node["TASK"] = "1";
  // This has to come before the real run, which hands the caller over and leaves nothing to
  // announce.
  run_result checked =
      run_program(QUORBINE_INSPECT_EXE, {"--check", "/lastcall"}, dir.path(), node);
  const std::string next = "next run: would hand over 'Alan Turing' to INB1.HIS and LASTC1.QM; "
                           "exit code 0\n";
  EXPECT_NE(checked.out.find(next), std::string::npos) << checked.out;
  EXPECT_NE(manual_page_text("quorbine-inspect.1").find(next), std::string::npos);
  run_result r = run({"/lastcall"}, {{"TASK", "1"}});
  EXPECT_EQ(r.code, 0);
  const std::string added_line = "Added user 'Alan Turing' to INB1.HIS and LASTC1.QM";
  EXPECT_EQ(r.out, banner + added_line + "\r\r\n");
  EXPECT_NE(manual_page_text("quorbine.1").find(added_line), std::string::npos);

  r = run_program(QUORBINE_INSPECT_EXE, {"QM/INB1.HIS"}, dir.path(), {});
  // Skips the 6 characters of "  #1  " to reach the date, which is 10 characters long like its
  // replacement.
  std::string shown = r.out;
  // The page's example has a day of its own; the rest is as the program prints it.
  size_t day = shown.find("  #1  ") + 6;
  shown.replace(day, 10, "2026-12-22");
  // The time shown is the logoff. From 23:50 past midnight to 00:10 is 20 minutes, or 1200s; the
  // expected 1260s is one minute more.
  for (std::string line : {"QM/INB1.HIS: history, 102 bytes, 1 record of 102 bytes\n",
                           "  #1  2026-12-22 00:10  ( 2400) Alan Turing  Wilmslow  task 1  "
                           "online 1260s\n"}) {
    EXPECT_NE(shown.find(line), std::string::npos) << shown;
    // The page shows the same lines for a run without a node number, so the names are swapped in a
    // copy; a line that lacks one of them keeps its text.
    std::string documented = line;
    for (auto [from, to] :
         {std::pair<std::string, std::string>{"INB1.HIS", "INBOUND.HIS"}, {"task 1", "task 0"}})
      if (size_t at = documented.find(from); at != std::string::npos)
        documented.replace(at, from.size(), to);
    EXPECT_NE(manual_page_text("quorbine-inspect.1").find(documented), std::string::npos)
        << documented;
  }
}
