// Tests of finding, loading and checking CONFIG.RA and SETUP.QM.
#include "base/bytes.h"
#include "dos/dos.h"
#include "dos/dos_faults.h"
#include "fixtures.h"
#include "support/fileio.h"
#include "sysfiles/sysfiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Runs each test in a scratch directory that is also the current directory.
struct SysFiles : ::testing::Test {
  // Google Test runs TearDown before it destroys the fixture, so the process has already left this
  // directory when the member's destructor runs.
  scratch_dir dir;
  std::filesystem::path old_cwd;
  void SetUp() override {
    // Saved before the change of directory below, since TearDown has no other record of where to
    // return.
    old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // A value inherited from the environment that started the tests would otherwise steer the
    // readers to files outside the scratch directory.
    unset_env("RA");
    unset_env("QM");
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd);
    unset_env("RA");
    unset_env("QM");
  }
};

// The readers as the driver uses them: a null image comes with a failure of exit code 3, which
// the driver prints; an image with none.
template <class Image>
std::unique_ptr<Image> told(std::unique_ptr<Image> image, const failure &why) {
  EXPECT_EQ(bool(image), !why);
  if (why) {
    EXPECT_EQ(why.exit_code, 3);
    // Printing happens here and not in the readers, so tests that expect text in a console_capture
    // have to read through ra_read or qm_read.
    report(why);
  }
  return image;
}
std::unique_ptr<ra_config> ra_read(std::vector<sysfile_try> *tried = nullptr) {
  failure why;
  auto image = ra_config_read(&why, tried);
  return told(std::move(image), why);
}
std::unique_ptr<qm_ctl> qm_read(std::vector<sysfile_try> *tried = nullptr) {
  failure why;
  auto image = qm_ctl_read(&why, tried);
  return told(std::move(image), why);
}

} // namespace

// CONFIG.RA is opened by its bare name first, and RA is looked up only if that fails. The single
// entry in tried shows that the variable's directory was not even attempted.
TEST_F(SysFiles, RaFromCurrentDirectoryBeforeTheVariable) {
  make_dirs(dir / "ra");
  write_file("CONFIG.RA", make_ra_config(0x0120, "HERE"));
  write_file(dir / "ra/CONFIG.RA", make_ra_config(0x0120, "THERE"));
  set_env("RA", (dir.path() + "/ra").c_str());
  console_capture con;
  std::vector<sysfile_try> tried;
  auto image = ra_read(&tried);
  ASSERT_TRUE(image);
  EXPECT_EQ(ra_sys_path(*image), "HERE");
  EXPECT_EQ(con.text(), "");
  ASSERT_EQ(tried.size(), 1u);
  EXPECT_EQ(tried[0].path, "CONFIG.RA");
  EXPECT_EQ(tried[0].error, dos_error::none);
}

TEST_F(SysFiles, RaThroughTheVariableTrimmedAndUpperCased) {
  make_dirs(dir / "BBS");
  write_file(dir / "BBS/CONFIG.RA", make_ra_config(0x0200, "C:\\RA"));
  // Lower case and trailing blanks; the directory on disk is upper case.
  set_env("RA", (dir.path() + "/bbs \t ").c_str());
  // Nothing is in the current directory, so the bare name fails and the path comes from RA: "/bbs
  // \t " has to become "/BBS" before the file name is joined to it.
  auto image = ra_read();
  ASSERT_TRUE(image);
  EXPECT_EQ(ra_sys_path(*image), "C:\\RA");
}

// With RA unset the failure carries the bare name; with RA set, the path and error of the second
// open take its place. The path is shown as it was tried, upper-cased and joined with a backslash
// unless it already ends in a separator.
TEST_F(SysFiles, RaOpenFailuresNameTheLastAttempt) {
  console_capture con;
  EXPECT_FALSE(ra_read());
  EXPECT_EQ(con.text(), "Unable to open 'CONFIG.RA' : No such file or directory\r\n");
  con.clear();
  set_env("RA", "/no/such/bbs");
  EXPECT_FALSE(ra_read());
  EXPECT_EQ(con.text(), "Unable to open '/NO/SUCH/BBS\\CONFIG.RA' : No such file or directory\r\n");
  con.clear();
  set_env("RA", "/no/such/bbs/"); // no second separator
  EXPECT_FALSE(ra_read());
  EXPECT_EQ(con.text(), "Unable to open '/NO/SUCH/BBS/CONFIG.RA' : No such file or directory\r\n");
}

// The limit is a minimum: 0x011F lies one below it and fails, while 0xFFFF shows that there is no
// upper bound.
TEST_F(SysFiles, RaRevisions) {
  struct {
    uint16_t revision;
    bool accepted;
  } cases[] = {{0x0120, true}, {0x011F, false}, {0x0200, true}, {0xFFFF, true}, {0, false}};
  make_dirs(dir / "x");
  set_env("RA", (dir.path() + "/x").c_str());
  for (const auto &c : cases) {
    write_file(dir / "x/CONFIG.RA", make_ra_config(c.revision, "D"));
    console_capture con;
    EXPECT_EQ(bool(ra_read()), c.accepted) << c.revision;
    // The refusal gives the bare name although the file was found through RA; only open failures
    // show the path.
    EXPECT_EQ(con.text(), c.accepted ? "" : "CONFIG.RA : System file revision level mismatch\r\n");
  }
}

// A CONFIG.RA cut before the end of its directory, or naming none, is damaged: the run would
// look for LASTCALL.BBS in the current directory.
TEST_F(SysFiles, ShortAndLongFiles) {
  // The length byte is at 1056 and "ABC" fills 1057 to 1059, so 1056 + 1 + 3 = 1060 bytes are the
  // least that pass. The revision is checked before the size, which is why a one-byte file reports
  // a mismatch: its word has to read as 0x0020, with the byte that was not loaded counting as 0.
  bytes full = make_ra_config(0x0120, "ABC");
  struct {
    size_t length;
    const char *message;
  } cases[] = {
      {2, "CONFIG.RA : System file is too short\r\n"},            // only the revision
      {1059, "CONFIG.RA : System file is too short\r\n"},         // the directory cut
      {1060, ""},                                                 // just whole
      {1, "CONFIG.RA : System file revision level mismatch\r\n"}, // half a revision word
  };
  for (const auto &c : cases) {
    write_file("CONFIG.RA", bytes(full.begin(), full.begin() + long(c.length)));
    console_capture con;
    auto image = ra_read();
    EXPECT_EQ(bool(image), !*c.message) << c.length;
    EXPECT_EQ(con.text(), c.message) << c.length;
    if (image) {
      EXPECT_EQ(ra_sys_path(*image), "ABC");
    }
  }
  // The explicit length 3 keeps the NUL in the string. That file is long enough for its length
  // byte, but the directory is cut at the leading NUL and comes out as empty as the first one.
  for (const std::string &sys : {std::string(), std::string("\0AB", 3)}) {
    write_file("CONFIG.RA", make_ra_config(0x0120, sys));
    console_capture con;
    EXPECT_FALSE(ra_read());
    EXPECT_EQ(con.text(), "CONFIG.RA : No system directory in it\r\n");
  }
  bytes longer = make_ra_config(0x0120, "LONG");
  // Only the first RA_CONFIG_SIZE bytes are loaded, so a longer file is accepted and its tail
  // ignored.
  longer.resize(100000, 0xEE);
  write_file("CONFIG.RA", longer);
  EXPECT_TRUE(ra_read());
}

TEST_F(SysFiles, DirectoryFieldsStayInsideTheImage) {
  ra_config ra = {};
  ra.bytes[1056] = 255; // the field's room plays no part
  // Filled to the end of the image, so that reading past the 255 characters would show up as a
  // longer result.
  for (size_t i = 1057; i < RA_CONFIG_SIZE; i++) ra.bytes[i] = 'd';
  EXPECT_EQ(ra_sys_path(ra), std::string(255, 'd'));
  ra.bytes[1056] = 6;
  // Six bytes take in the NUL but not the X. The length byte also says 6, yet the result has five
  // characters.
  std::memcpy(ra.bytes + 1057, "C:\\RA\0X", 6); // a NUL ends the text
  EXPECT_EQ(ra_sys_path(ra), "C:\\RA");
  qm_ctl qm = {};
  for (size_t i = 9406; i < QM_CTL_SIZE; i++) qm.bytes[i] = 'q'; // no NUL
  // Without a NUL the text has to stop at the image's end, after 14699 - 9406 = 5293 characters.
  EXPECT_EQ(qm_sys_path(qm).size(), QM_CTL_SIZE - 9406);
  // 9410 is four characters past the field's start at 9406, hence "qqqq".
  qm.bytes[9410] = 0;
  EXPECT_EQ(qm_sys_path(qm), "qqqq");
}

// The order is the reverse of CONFIG.RA's: the directory in QM is tried first, and the bare name
// is the fallback.
TEST_F(SysFiles, QmSearchOrder) {
  make_dirs(dir / "QM");
  write_file("SETUP.QM", make_qm_ctl("CWD\\"));
  write_file(dir / "QM/SETUP.QM", make_qm_ctl("ENV\\"));
  console_capture con;
  set_env("QM", (dir.path() + "/qm").c_str()); // upper-cased to find QM
  auto image = qm_read();
  ASSERT_TRUE(image);
  EXPECT_EQ(qm_sys_path(*image), "ENV\\");
  // Unlike RA, the value is not trimmed, so the blank becomes part of the directory's name and the
  // reader falls back to the current directory.
  set_env("QM", (dir.path() + "/QM ").c_str()); // blanks are kept: that open fails
  std::vector<sysfile_try> tried;
  image = qm_read(&tried);
  ASSERT_TRUE(image);
  EXPECT_EQ(qm_sys_path(*image), "CWD\\");
  ASSERT_EQ(tried.size(), 2u); // each name with its result, the one read last
  EXPECT_TRUE(tried[0].path.ends_with("/QM \\SETUP.QM")) << tried[0].path; // upper-cased
  EXPECT_TRUE(file_missing(tried[0].error)) << int(tried[0].error);
  EXPECT_EQ(tried[1].path, "SETUP.QM");
  EXPECT_EQ(tried[1].error, dos_error::none);
  unset_env("QM");
  image = qm_read();
  ASSERT_TRUE(image);
  EXPECT_EQ(qm_sys_path(*image), "CWD\\");
  EXPECT_EQ(con.text(), ""); // the failed open in the QM directory is not reported
}

TEST_F(SysFiles, QmOpenFailure) {
  console_capture con;
  set_env("QM", "/no/such/qm");
  // Calls the reader directly, because qm_read would report the failure and hide whether the
  // reader had printed anything.
  failure why;
  EXPECT_FALSE(qm_ctl_read(&why));
  EXPECT_EQ(con.text(), ""); // the reader prints nothing itself
  // Both opens failed, and the message names the last one tried, not the path from QM. The line
  // end is added only when the failure is reported.
  EXPECT_EQ(failure_text(why), "Unable to open 'SETUP.QM' : No such file or directory");
  EXPECT_FALSE(qm_read());
  EXPECT_EQ(con.text(), "Unable to open 'SETUP.QM' : No such file or directory\r\n");
}

// The fingerprint is checked before the revision, and the CRCs come last. Cases that call
// qm_fix_crcs break one rule alone; those that leave the CRCs stale as well show which rule is
// reported first. A revision above or below the expected one is refused, unlike in CONFIG.RA. A
// file cut to 14000 bytes loses the file_crc at 14695 and so counts as modified, there being no
// verdict on size here.
TEST_F(SysFiles, QmRulesInTheirOrder) {
  const char *fingerprint = "SETUP.QM : Fingerprint missing or invalid\r\n";
  const char *revision = "SETUP.QM : System file revision level mismatch\r\n";
  const char *modified = "SETUP.QM : System data has been modified, run QMSETUP\r\n";
  struct {
    const char *what;
    void (*change)(bytes &);
    const char *message; // null: accepted
  } cases[] = {
      {"valid", [](bytes &) {}, nullptr},
      {"any system data", [](bytes &b) { b[100] = 7, qm_fix_crcs(b); }, nullptr},
      {"bytes after the image", [](bytes &b) { b.resize(20000, 0xAB); }, nullptr},
      {"no NUL after ZuVe", [](bytes &b) { b[4] = 'x', qm_fix_crcs(b); }, fingerprint},
      {"other case", [](bytes &b) { b[0] = 'z', qm_fix_crcs(b); }, fingerprint},
      {"bad fingerprint and CRCs", [](bytes &b) { b[1] = 'U', b[200] = 1; }, fingerprint},
      {"revision 0x0101", [](bytes &b) { put_u16le(&b[5], 0x0101), qm_fix_crcs(b); }, revision},
      {"revision 0x00FF", [](bytes &b) { put_u16le(&b[5], 0x00FF), qm_fix_crcs(b); }, revision},
      {"bad revision and CRCs", [](bytes &b) { put_u16le(&b[5], 0x0200); }, revision},
      {"one data byte", [](bytes &b) { b[9000] ^= 1; }, modified},
      {"data_crc alone", [](bytes &b) { b[7] ^= 1; }, modified},
      {"file_crc alone", [](bytes &b) { b[14698] ^= 0x80; }, modified},
      {"data_crc and file_crc over it", [](bytes &b) { b[8] ^= 1, put_u32le(&b[14695], 0); },
       modified},
      {"short file", [](bytes &b) { b.resize(14000); }, modified},
      {"empty file", [](bytes &b) { b.clear(); }, fingerprint},
  };
  for (const auto &c : cases) {
    // Built anew for each case, so that one case's damage does not carry over into the next.
    bytes b = make_qm_ctl("C:\\QM\\");
    c.change(b);
    write_file("SETUP.QM", b);
    console_capture con;
    auto image = qm_read();
    EXPECT_EQ(bool(image), c.message == nullptr) << c.what;
    // The null that marks acceptance must not reach the comparison with a std::string, so it
    // becomes an empty text.
    EXPECT_EQ(con.text(), c.message ? c.message : "") << c.what;
  }
}

TEST_F(SysFiles, FileHeldByAnotherProgram) {
  write_file("SETUP.QM", make_qm_ctl("X\\"));
  {
    // Holds the file until the inner block ends. qm_read passes no waiting time, so the refused
    // open fails without a retry; the read after the block succeeds because the holder is gone.
    dos_holder setup(dir / "SETUP.QM", DOS_READ_WRITE | DOS_DENY_ALL); // the setup program
    ASSERT_TRUE(setup.held());
    console_capture con;
    EXPECT_FALSE(qm_read());
    EXPECT_EQ(con.text(), "Unable to open 'SETUP.QM' : Access denied\r\n");
  }
  EXPECT_TRUE(qm_read());
}

TEST_F(SysFiles, MemoryShortage) {
  // Both files have to exist: the readers open the file before they allocate the image, so a
  // missing one would give the open failure instead.
  write_file("CONFIG.RA", make_ra_config(0x0120, "X"));
  write_file("SETUP.QM", make_qm_ctl("X\\"));
  console_capture con;
  dos_fault_fail_next_alloc();
  EXPECT_FALSE(ra_read());
  // Armed again because the first request was used up by the read of CONFIG.RA.
  dos_fault_fail_next_alloc();
  EXPECT_FALSE(qm_read());
  EXPECT_EQ(con.text(), "Unable to allocate sufficient memory (ra_config_read)\r\n"
                        "Unable to allocate sufficient memory (qm_ctl_read)\r\n");
  // The files were closed: nothing keeps them from being opened for writing.
  EXPECT_TRUE(file_open("SETUP.QM", file_access::read_write, file_sharing::deny_all));
}

// An empty text stays empty, as a lone backslash would turn the current directory into the root.
// "E:" does get one, since without it the name would be relative to that drive's current
// directory.
TEST(AddBackslash, Separators) {
  struct {
    const char *in, *out;
  } cases[] = {{"D:\\RA", "D:\\RA\\"},
               {"D:\\RA\\", "D:\\RA\\"},
               {"D:/BBS/", "D:/BBS/"},
               {"E:", "E:\\"},
               {"", ""}};
  for (const auto &c : cases) {
    // add_backslash changes its argument and returns a reference to it, so it needs a named string
    // and not a temporary.
    std::string s = c.in;
    EXPECT_EQ(add_backslash(s), c.out);
  }
  std::string t = "x \t \t";
  EXPECT_EQ(trim_blanks(t), "x");
  // Nothing but blanks: the trimming has to stop at the start of the text and leave it empty.
  std::string blank = " \t";
  EXPECT_EQ(trim_blanks(blank), "");
}
