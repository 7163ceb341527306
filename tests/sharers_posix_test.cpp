// Whoever shares the BBS's and the mailer's directories cannot steer a run that root makes:
// links of other users, devices, directories swapped for links while a run works there.
#include "handover.h"

#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t nobody = 65534;

// The runs are root's; what the other user leaves in the shared directories is nobody's.
struct Sharers : Once {
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as root beside another user";
    Once::SetUp();
  }

  // A symbolic link that the other user made.
  static void link_of_nobody(const std::string &target, const std::string &link) {
    std::remove(link.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), nobody, nobody), 0);
  }
};

// Rows of what the other user does to an output, and the run's answer: it writes nothing.
TEST_F(Sharers, LinksOfAnotherUserAreNotFollowed) {
  const std::string secret = dir / "secret", device = dir / "loop";
  const std::string secret_text = "root:x:0:0:root:/root:/bin/sh\n";
  bool have_device = mknod(device.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0;
  struct {
    const char *what;
    std::string output, target;
    std::string shown; // the output's name as the run reports it
  } cases[] = {
      {"the history to a root-only file", qm("INBOUND.HIS"), secret, qm("INBOUND.HIS")},
      {"the last-call file to a root-only file", qm("LASTCALL.QM"), secret, qm("LASTCALL.QM")},
      {"the text file to a root-only file", dir / "CALLERS.TXT", secret, "CALLERS.TXT"},
      {"the history to a block device", qm("INBOUND.HIS"), device, qm("INBOUND.HIS")},
      {"the text file to a block device", dir / "CALLERS.TXT", device, "CALLERS.TXT"},
  };
  for (const auto &c : cases) {
    if (c.target == device && !have_device) {
      std::printf("skipped %s: no block device can be made here\n", c.what);
      continue;
    }
    start_over();
    write_text(secret, secret_text);
    chmod(secret.c_str(), 0600);
    bytes saved = read_file(c.output);
    link_of_nobody(c.target, c.output);
    run_result checked =
        inspect({"--check", "/lastcall", "/textfile=CALLERS.TXT"}, dir.path(), env);
    run_result r = run(all_outputs);
    EXPECT_EQ(r.code, 1) << c.what << "\n" << r.out;
    EXPECT_EQ(r.out, banner + "Unable to open '" + c.shown + "' : A symbolic link of another " +
                         "user\r\r\n")
        << c.what;
    EXPECT_NE(checked.out.find("would report \"Unable to open '" + c.shown +
                               "' : A symbolic link of another user\""),
              std::string::npos)
        << c.what << "\n"
        << checked.out;
    EXPECT_EQ(to_string(read_file(secret)), secret_text) << c.what;
    EXPECT_TRUE(read_file(journal()).empty()) << c.what;
    EXPECT_FALSE(file_exists(stamp())) << c.what;
    std::remove(c.output.c_str());
    write_file(c.output, saved);
    expect_untouched(c.what);
  }
  struct stat st;
  if (have_device) {
    EXPECT_TRUE(lstat(device.c_str(), &st) == 0 && S_ISBLK(st.st_mode));
  }
}

// The other user's FIFO as the text file is no logger of the sysop's: refused, nothing written.
TEST_F(Sharers, FifoOfAnotherUserIsNoLogger) {
  std::remove((dir / "CALLERS.TXT").c_str());
  ASSERT_EQ(mkfifo((dir / "CALLERS.TXT").c_str(), 0666), 0);
  ASSERT_EQ(chown((dir / "CALLERS.TXT").c_str(), nobody, nobody), 0);
  int reader = open((dir / "CALLERS.TXT").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  run_result r = run(all_outputs);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(r.out, banner + "Unable to open 'CALLERS.TXT' : Not a regular file\r\r\n");
  char buf[64];
  EXPECT_LE(read(reader, buf, sizeof buf), 0);
  close(reader);
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), old_history);
  EXPECT_TRUE(read_file(journal()).empty());
}

// The sysop's own links, the run's user's or root's, are followed as before, also to a link
// of the run's own user in turn.
TEST_F(Sharers, OwnLinksAreFollowed) {
  make_dirs(dir / "logs");
  write_file(dir / "logs/inbound.his", old_history);
  write_text(dir / "logs/callers.txt", old_text);
  std::remove(qm("INBOUND.HIS").c_str());
  ASSERT_EQ(symlink((dir / "logs/inbound.his").c_str(), qm("INBOUND.HIS").c_str()), 0);
  std::remove((dir / "CALLERS.TXT").c_str());
  ASSERT_EQ(symlink("logs/link.txt", (dir / "CALLERS.TXT").c_str()), 0);
  ASSERT_EQ(symlink("callers.txt", (dir / "logs/link.txt").c_str()), 0);
  run_result r = run(all_outputs);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, added("INBOUND.HIS", "LASTCALL.QM"));
  EXPECT_EQ(read_file(dir / "logs/inbound.his"), concat(old_history, expected_history(0)));
  EXPECT_EQ(to_string(read_file(dir / "logs/callers.txt")), old_text + text_line());
  // A link of another user at the end of the sysop's link is not followed.
  std::remove((dir / "logs/link.txt").c_str());
  link_of_nobody("callers.txt", dir / "logs/link.txt");
  add_callers(lastcall_bbs(), {"Ada"});
  r = run(all_outputs);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("A symbolic link of another user"), std::string::npos) << r.out;
  EXPECT_EQ(to_string(read_file(dir / "logs/callers.txt")), old_text + text_line());
}

// The same for a run of another user than root: its own links and root's are followed.
TEST_F(Sharers, LinksOfTheRunsOwnUserAreFollowed) {
  make_dirs(dir / "logs");
  write_file(dir / "logs/inbound.his", old_history);
  write_text(dir / "logs/callers.txt", old_text);
  give_to_nobody(dir.path());
  link_of_nobody(dir / "logs/inbound.his", qm("INBOUND.HIS"));
  std::remove((dir / "CALLERS.TXT").c_str());
  ASSERT_EQ(symlink((dir / "logs/callers.txt").c_str(), (dir / "CALLERS.TXT").c_str()), 0);
  unprivileged_scope user;
  run_result r = run(all_outputs);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(read_file(dir / "logs/inbound.his"), concat(old_history, expected_history(0)));
  EXPECT_EQ(to_string(read_file(dir / "logs/callers.txt")), old_text + text_line());
}

// A mailer directory in a directory that the other user may write, its SETUP.QM kept apart:
// the other user swaps it with a link to a root-only directory that holds root's own history.
struct Swapped : Sharers {
  std::string drive, mailer, swap, vault;
  void SetUp() override {
    Sharers::SetUp();
    if (IsSkipped()) return;
    drive = dir / "C";
    mailer = drive + "/QM";
    swap = drive + "/LINK";
    vault = dir / "vault";
    make_dirs(mailer);
    make_dirs(vault);
    chmod(vault.c_str(), 0700);
    write_file(vault + "/INBOUND.HIS", old_history);
    ASSERT_EQ(chown(drive.c_str(), nobody, nobody), 0);
    ASSERT_EQ(symlink(vault.c_str(), swap.c_str()), 0);
    ASSERT_EQ(lchown(swap.c_str(), nobody, nobody), 0);
    write_file(tree.qm_dir + "/SETUP.QM", make_qm_ctl(mailer + "/"));
  }
  // The other user's exchange of the two names, as renameat2 makes it.
  bool exchange() const {
    return syscall(SYS_renameat2, AT_FDCWD, mailer.c_str(), AT_FDCWD, swap.c_str(),
                   2 /* RENAME_EXCHANGE */) == 0;
  }
  // The mailer directory back in its place.
  void put_back() const {
    struct stat st;
    if (lstat(mailer.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) exchange();
  }
};

// The other user's link in the place of the mailer directory is not followed: nothing is
// written; the same link, once root's (the sysop's own), is.
TEST_F(Swapped, LinkInPlaceOfTheDirectory) {
  ASSERT_TRUE(exchange());
  run_result r = run();
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(r.out, banner + "Unable to open '" + mailer + "/INBOUND.HIS' : A symbolic link of " +
                       "another user\r\r\n");
  EXPECT_EQ(read_file(vault + "/INBOUND.HIS"), old_history);
  EXPECT_TRUE(read_file(journal()).empty());
  EXPECT_FALSE(file_exists(stamp()));
  // quorbine-inspect only reads, and shows the file wherever the link leads.
  run_result shown = inspect({mailer + "/INBOUND.HIS"}, dir.path(), {});
  EXPECT_EQ(shown.code, 0) << shown.out << shown.err;
  EXPECT_NE(shown.out.find("1 record of 102 bytes"), std::string::npos) << shown.out;
  ASSERT_EQ(lchown(mailer.c_str(), 0, 0), 0);
  r = run();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, added("INBOUND.HIS"));
  EXPECT_EQ(read_file(vault + "/INBOUND.HIS"), concat(old_history, expected_history(0)));
}

// Exactly between making the history and removing it (the last-call file is missing, so the
// run fails): the made file goes, root's history in the other directory stays.
TEST_F(Swapped, BeforeTheRemoval) {
  paused p(QUORBINE_FAULTS_EXE, {"/lastcall"}, dir.path(), env, "remove-made");
  ASSERT_TRUE(p.reached());
  ASSERT_TRUE(file_exists(mailer + "/INBOUND.HIS"));
  ASSERT_TRUE(exchange());
  p.release();
  run_result r = p.c->wait();
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(read_file(vault + "/INBOUND.HIS"), old_history);
  put_back();
  EXPECT_FALSE(file_exists(mailer + "/INBOUND.HIS")) << "the made file is removed";
}

// The other user exchanges the names in a loop while runs fail under /lastcall and remove the
// history they made, for a bounded time: nothing of root's goes, nothing lands beside it.
TEST_F(Swapped, InALoop) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(60); // never outlives the test, whatever becomes of it
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(126);
    for (;;) exchange();
  }
  int runs = 0, exits[4] = {};
  time_t until = time(nullptr) + 3;
  while (time(nullptr) < until && runs < 2000) {
    run_result r = run({"/lastcall"});
    exits[std::min(r.code, 3)]++;
    runs++;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::printf("%d runs beside the exchanges: exit codes 0: %d, 1: %d, other: %d\n", runs, exits[0],
              exits[1], exits[2] + exits[3]);
  EXPECT_GT(runs, 0);
  EXPECT_EQ(exits[0], 0);
  EXPECT_EQ(read_file(vault + "/INBOUND.HIS"), old_history);
  std::vector<std::string> in_vault;
  for (const auto &e : std::filesystem::directory_iterator(vault))
    in_vault.push_back(e.path().filename());
  EXPECT_EQ(in_vault, std::vector<std::string>{"INBOUND.HIS"});
  put_back();
  EXPECT_FALSE(file_exists(mailer + "/INBOUND.HIS"));
}

// What decides where a run writes, made writable by another user: root's run refuses it,
// naming it, and writes nothing anywhere; quorbine-inspect --check warns of it and foretells
// the refusal.
TEST_F(Sharers, ConfigurationThatOthersMayWriteIsRefused) {
  sample_tree node2 = make_tree(dir / "node2", {caller_spec{}});
  chmod(node2.ra_dir.c_str(), 0700);
  const std::string ra = upper(tree.ra_dir), qm_dir = upper(tree.qm_dir);
  struct {
    const char *what;
    std::function<void()> make;
    std::string named;
  } cases[] = {
      {"node 1's CONFIG.RA, the other user's, names node 2's BBS directory",
       [&] {
         write_file(tree.ra_dir + "/CONFIG.RA", make_ra_config(0x0120, node2.ra_dir));
         ASSERT_EQ(chown((tree.ra_dir + "/CONFIG.RA").c_str(), nobody, nobody), 0);
       },
       ra + "\\CONFIG.RA"},
      {"CONFIG.RA that others may write",
       [&] { chmod((tree.ra_dir + "/CONFIG.RA").c_str(), 0666); }, ra + "\\CONFIG.RA"},
      {"the BBS directory, the other user's",
       [&] { ASSERT_EQ(chown(tree.ra_dir.c_str(), nobody, nobody), 0); }, ra},
      {"SETUP.QM that its group may write",
       [&] {
         ASSERT_EQ(chown((tree.qm_dir + "/SETUP.QM").c_str(), 0, nobody), 0);
         chmod((tree.qm_dir + "/SETUP.QM").c_str(), 0664);
       },
       qm_dir + "\\SETUP.QM"},
      {"the journal, the other user's",
       [&] {
         write_file(journal(), {});
         ASSERT_EQ(chown(journal().c_str(), nobody, nobody), 0);
       },
       tree.ra_dir + "\\QUORBINE.JNL"},
  };
  for (const auto &c : cases) {
    start_over();
    give_back(dir.path());
    c.make();
    run_result checked = inspect({"--check"}, dir.path(), env);
    run_result r = run(all_outputs);
    EXPECT_EQ(r.code, 1) << c.what << "\n" << r.out;
    std::string head = banner + "Unable to trust '" + c.named + "' : it belongs to user ";
    EXPECT_EQ(r.out.substr(0, std::min(r.out.size(), head.size())), head) << c.what << r.out;
    EXPECT_NE(r.out.find("others than root may choose where this run writes; run quorbine as "
                         "the user who owns the BBS's files (User= in its unit)\r\r\n"),
              std::string::npos)
        << r.out;
    expect_untouched(c.what);
    EXPECT_FALSE(file_exists(stamp())) << c.what;
    EXPECT_FALSE(file_exists(node2.ra_dir + "/QUORBINE.JNL")) << c.what;
    EXPECT_FALSE(file_exists(node2.ra_dir + "/QUORBINE.TIM")) << c.what;
    std::string said = r.out.substr(banner.size(), r.out.size() - banner.size() - 3);
    EXPECT_NE(checked.out.find("warning: a run refuses this setup: \"" + said + "\""),
              std::string::npos)
        << c.what << "\n"
        << checked.out;
    EXPECT_NE(checked.out.find("next run: would report: " + said + "; exit code 1"),
              std::string::npos)
        << c.what << "\n"
        << checked.out;
    EXPECT_EQ(checked.code, 1) << c.what;
  }
}

// A tree of the run's own user that its group may write works as before, for that user and,
// with root's own group, for root.
TEST_F(Sharers, OwnTreeThatItsGroupMayWriteWorks) {
  std::function<void(const std::string &, uid_t, mode_t)> give = [&](const std::string &path,
                                                                     uid_t user, mode_t dirs) {
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    ASSERT_EQ(chown(path.c_str(), user, user), 0);
    chmod(path.c_str(), S_ISDIR(st.st_mode) ? dirs : 0664);
    if (S_ISDIR(st.st_mode))
      for (const auto &e : std::filesystem::directory_iterator(path)) give(e.path(), user, dirs);
  };
  give(dir.path(), nobody, 02775);
  {
    unprivileged_scope user;
    run_result r = run(all_outputs);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, added("INBOUND.HIS", "LASTCALL.QM"));
    run_result checked =
        inspect({"--check", "/lastcall", "/textfile=CALLERS.TXT"}, dir.path(), env);
    EXPECT_EQ(checked.out.find("refuses this setup"), std::string::npos) << checked.out;
  }
  expect_once("the tree of nobody, its group writing too");
  give(dir.path(), 0, 0775);
  add_callers(lastcall_bbs(), {"Ada"});
  run_result r = run(all_outputs);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Added user 'Ada'"), std::string::npos) << r.out;
}

} // namespace
