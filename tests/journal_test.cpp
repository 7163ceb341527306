// The journal as input: roll-forwards that never double, never write outside the run's
// outputs, keep their lock and never stall; journals and stamps that cannot work.
#include "base/bytes.h"
#include "base/crc32.h"
#include "dos/dos.h"
#include "handover.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// One output of a journal record, for journals made by hand.
struct piece {
  uint8_t kind = 1, role = 1; // appended history
  std::string path;
  int64_t old_size = 0, at = 0, written = 0;
  bytes data, head, after;
};

// A journal record as the README's table lays it out, written here field by field.
bytes journal_record(uint64_t sequence, const std::string &bbs, const std::string &report,
                     const std::vector<piece> &pieces) {
  bytes b = {'Q', 'J', 'N', 'L', 2, uint8_t(pieces.size()), 0, 0, 0, 0};
  auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto u64 = [&](uint64_t v) {
    for (int i = 0; i < 8; i++) b.push_back(uint8_t(v >> (8 * i)));
  };
  auto text = [&](const auto &t) {
    u16(uint16_t(t.size()));
    b.insert(b.end(), t.begin(), t.end());
  };
  u64(sequence);
  u16(0x5A21); // 2025-01-01
  u16(0);
  text(bbs);
  text(bytes{}); // an empty stamp, as an older release leaves it
  text(report);
  for (const piece &p : pieces) {
    b.push_back(p.kind);
    b.push_back(p.role);
    text(p.path);
    u64(uint64_t(p.old_size));
    u64(uint64_t(p.at));
    u64(uint64_t(p.written));
    text(p.data);
    text(p.head);
    text(p.after);
  }
  put_u32le(&b[6], uint32_t(b.size() + 4));
  uint32_t crc = ~crc32_block(0xFFFFFFFF, uint16_t(b.size()), b.data());
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(crc >> (8 * i)));
  return b;
}

struct Journal : Once {
  const bytes mailer = bytes(102, 0x77);
  const std::string other_line = "another BBS's line\r\n";

  std::string jnl_name() const { return ra_name("QUORBINE.JNL"); }
  std::string stuck(const std::string &why) const {
    return "Unable to finish the hand-over in '" + jnl_name() + "' : " + why + "\r\r\n";
  }

  // A hand-over cut off right after its intent record.
  void cut_off() {
    run_result r =
        run(all_outputs, {{"QUORBINE_FAULT", "point:intent-written:kill"}}, 0, QUORBINE_FAULTS_EXE);
    ASSERT_NE(r.err.find("quorbine-faults: point intent-written kill"), std::string::npos)
        << r.out << r.err;
    ASSERT_FALSE(read_file(journal()).empty());
  }

  // The mailer appends its own record, another BBS a line of its own.
  void others_write() {
    write_file(qm("INBOUND.HIS"), concat(read_file(qm("INBOUND.HIS")), mailer));
    write_text(dir / "CALLERS.TXT", to_string(read_file(dir / "CALLERS.TXT")) + other_line);
  }

  // Each output holds the caller once and whole, beside whatever others wrote, whole too.
  void expect_whole(const std::string &what, int mailer_records, int other_lines) const {
    bytes h = read_file(qm("INBOUND.HIS"));
    ASSERT_EQ(h.size() % 102, 0u) << what;
    std::vector<bytes> records;
    for (size_t at = 0; at < h.size(); at += 102)
      records.emplace_back(h.begin() + long(at), h.begin() + long(at) + 102);
    EXPECT_EQ(records.size(), size_t(2 + mailer_records)) << what;
    EXPECT_EQ(records[0], old_history) << what;
    EXPECT_EQ(std::count(records.begin(), records.end(), expected_history(0)), 1) << what;
    EXPECT_EQ(std::count(records.begin(), records.end(), mailer), mailer_records) << what;
    std::string text = to_string(read_file(dir / "CALLERS.TXT"));
    EXPECT_EQ(text.substr(0, old_text.size()), old_text) << what;
    EXPECT_EQ(text.size(), old_text.size() + text_line().size() + other_lines * other_line.size())
        << what;
    size_t ours = text.find(text_line());
    EXPECT_NE(ours, std::string::npos) << what;
    EXPECT_EQ(ours, text.rfind(text_line())) << what;
    EXPECT_EQ(read_file(qm("LASTCALL.QM")),
              concat(expected_lastcall(), bytes(old_lastcall.begin() + 84, old_lastcall.end())))
        << what;
    EXPECT_TRUE(read_file(journal()).empty()) << what;
  }

  // The run's console when it refuses a journal as damaged, up to the reason it gives.
  std::string damaged() const {
    return banner + "Unable to finish the hand-over in '" + jnl_name() + "' : it is damaged: ";
  }

  // The number of the next hand-over: one above the stamp's count (at 10), which an older
  // release's empty stamp does not hold.
  uint64_t next_sequence() const {
    bytes st = read_file(stamp());
    return st.size() >= 18 ? get_u64le(&st[10]) + 1 : 1;
  }

  // A piece of one of the run's outputs as a hand-over writes it: at the output's length
  // before, a last-call head over the old bytes it replaces.
  piece own(uint8_t role, const bytes &data) const {
    piece p;
    p.role = role;
    p.kind = role == 2 ? 2 : 1;
    p.path = role == 1 ? qm("INBOUND.HIS") : role == 2 ? qm("LASTCALL.QM") : dir / "CALLERS.TXT";
    p.old_size = p.at = int64_t(read_file(p.path).size());
    p.data = data;
    if (role == 2) p.head = bytes(old_lastcall.begin(), old_lastcall.begin() + 84);
    return p;
  }
};

// Whether the bytes are whole lines of the text file's form: each ends in CR LF and starts
// "HH:MM-HH:MM  ", its hours padded with a blank.
bool whole_text_lines(const std::string &s) {
  static const char form[] = "#0:00-#0:00  "; // 0 a digit, # a digit or a blank
  for (size_t at = 0; at < s.size();) {
    size_t lf = s.find('\n', at);
    if (lf == std::string::npos || lf == at || s[lf - 1] != '\r' || lf - at < sizeof form)
      return false;
    for (size_t i = 0; i + 1 < sizeof form; i++) {
      char c = s[at + i];
      bool digit = c >= '0' && c <= '9';
      if (!(form[i] == '0' ? digit : form[i] == '#' ? digit || c == ' ' : c == form[i]))
        return false;
    }
    at = lf + 1;
  }
  return true;
}

} // namespace

// A hand-over cut off after its intent, the mailer and another BBS writing behind it, then a
// roll-forward killed at each of its host calls, others writing again, a second one killed
// too, and a normal run: every output holds the caller exactly once, nothing cut.
TEST_F(Journal, RollForwardKilledAgainAndAgain) {
  int kills = sweep_kills(
      [&](int n, const std::string &fault) {
        start_over();
        cut_off();
        others_write();
        run_result r = run(all_outputs, {{"QUORBINE_FAULT", fault}}, 0, QUORBINE_FAULTS_EXE);
        bool fired = fault_fired(r);
        if (fired) {
          others_write();
          std::string again = "any:" + std::to_string(n / 2 + 1) + ":kill";
          run(all_outputs, {{"QUORBINE_FAULT", again}}, 0, QUORBINE_FAULTS_EXE);
          EXPECT_EQ(run(all_outputs).code, 0) << fault;
          expect_whole(fault, 2, 2);
        } else {
          EXPECT_EQ(r.code, 0);
          expect_whole("not killed", 1, 1);
        }
        EXPECT_EQ(run(all_outputs).out, nothing_new) << fault;
        return fired;
      },
      " of a roll-forward");
  EXPECT_GT(kills, 20);
}

// A roll-forward that cannot open one output (the mailer holds its last-call file) writes
// nothing, says so, and keeps the journal: run after run, and the caller goes over once
// when the file is free.
TEST_F(Journal, RefusedRollForwardDoesNotDouble) {
  cut_off();
  others_write();
  {
    dos_holder mailer_holds(qm("LASTCALL.QM"), DOS_READ_WRITE | DOS_DENY_ALL);
    ASSERT_TRUE(mailer_holds.held());
    for (int i = 0; i < 3; i++) {
      run_result r = run(all_outputs);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, banner + stuck("Unable to open '" + native(qm("LASTCALL.QM")) +
                                      "' : Access denied"));
      EXPECT_EQ(read_file(qm("INBOUND.HIS")), concat(old_history, mailer)) << "round " << i;
    }
  }
  run_result r = run(all_outputs);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            added("INBOUND.HIS", "LASTCALL.QM") + "No new user information in LASTCALL.BBS\r\r\n");
  expect_whole("after the mailer let go", 1, 1);
}

// A journal that somebody else wrote, naming files that no run of this configuration writes:
// nothing outside the outputs changes, and the journal stays for the sysop.
TEST_F(Journal, CraftedJournalsWriteNothingOutsideTheOutputs) {
  const std::string precious = "root:x:0:0:root:/root:/bin/sh\n";
  struct {
    const char *what;
    std::function<piece(Journal &)> make;
    std::string why; // the reason the run gives, "" when the journal names another BBS
  } cases[] = {
      {"another file as the text file",
       [](Journal &j) {
         piece p;
         p.role = 3;
         p.path = j.dir / "victim";
         p.data = {'x'};
         return p;
       },
       "it writes to '%', which this run does not"},
      {"a file of another name as the history",
       [](Journal &j) {
         piece p;
         p.path = j.tree.qm_dir + "/../victim";
         p.data = {'x'};
         return p;
       },
       "it writes to '%', which this run does not"},
      {"a history in another directory",
       [](Journal &j) {
         make_dirs(j.dir / "elsewhere");
         piece p;
         p.path = j.dir / "elsewhere/INBOUND.HIS";
         p.data = {'x'};
         return p;
       },
       "it writes to '%', which this run does not"},
#ifndef _WIN32
      {"a history that is a link to another file",
       [](Journal &j) {
         EXPECT_EQ(symlink((j.dir / "victim").c_str(), j.qm("INB7.HIS").c_str()), 0);
         piece p;
         p.path = j.qm("INB7.HIS");
         p.data = {'x'};
         return p;
       },
       "Unable to open '%' : Not a regular file"},
      {"a history that is a pipe",
       [](Journal &j) {
         EXPECT_EQ(mkfifo(j.qm("INB8.HIS").c_str(), 0644), 0);
         piece p;
         p.path = j.qm("INB8.HIS");
         p.data = {'x'};
         return p;
       },
       "Unable to open '%' : Not a regular file"},
#endif
  };
  for (const auto &c : cases) {
    SetUp();
    write_text(dir / "victim", precious);
    piece p = c.make(*this);
    bytes jnl = journal_record(1, tree.ra_dir, "Added user 'X' to INBOUND.HIS", {p});
    write_file(journal(), jnl);
    run_result r = run(all_outputs);
    std::string why = c.why;
    why.replace(why.find('%'), 1, p.path);
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_EQ(r.out, banner + stuck(why)) << c.what;
    EXPECT_EQ(to_string(read_file(dir / "victim")), precious) << c.what;
    EXPECT_EQ(read_file(journal()), jnl) << c.what << ": kept for the sysop";
    expect_untouched(c.what);
  }

  // A journal made for another BBS directory is not rolled forward.
  SetUp();
  piece p;
  p.path = qm("INBOUND.HIS");
  p.old_size = p.at = 102;
  p.data = bytes(102, 0x55);
  bytes jnl = journal_record(1, dir / "OTHER/RA", "Added user 'X' to INBOUND.HIS", {p});
  write_file(journal(), jnl);
  run_result r = run(all_outputs);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, banner + stuck("it was made for the BBS in '" + dir / "OTHER/RA" + "'"));
  EXPECT_EQ(read_file(journal()), jnl);
  expect_untouched("another BBS's journal");
}

// A journal naming the run's own outputs whose pieces no hand-over writes: a place that is not
// the output's length before, bytes that are not whole records of the output's role, a
// last-call head that is not the record's, others' bytes said to be behind a piece, or bytes
// said to be down that are not. It is refused as damaged before any byte is written, and kept
// for the sysop; every output stays as it was.
TEST_F(Journal, CraftedPiecesAreRefusedAsDamage) {
  const bytes record(102, 0x55);
  auto cut = [](bytes b, size_t n) { return bytes(b.begin(), b.begin() + long(n)); };
  auto text = [](const std::string &t) { return bytes(t.begin(), t.end()); };
  struct {
    const char *what;
    std::function<std::vector<piece>(const Journal &)> make;
  } cases[] = {
      // The file's old bytes are said to be the piece's start and the bytes behind it.
      {"a piece completing with bytes behind it",
       [&](const Journal &j) {
         piece p = j.own(1, concat(bytes(3, 0x11), bytes(99, 0x55)));
         p.old_size = p.at = 0;
         p.written = 3;
         p.after = bytes(99, 0x11);
         return std::vector<piece>{p};
       }},
      {"a piece written partly over old bytes",
       [&](const Journal &j) {
         piece p = j.own(1, concat(bytes(82, 0x11), bytes(20, 0x55)));
         p.at = 20;
         p.written = 82;
         return std::vector<piece>{p};
       }},
      {"a piece cut in front at offset 10",
       [&](const Journal &j) {
         piece p = j.own(1, concat(bytes(1, 0x11), bytes(101, 0x55)));
         p.at = 10;
         p.written = 1;
         p.after = bytes(91, 0x11);
         return std::vector<piece>{p};
       }},
      {"a piece of 1 byte missing",
       [&](const Journal &j) { return std::vector{j.own(1, {0x55})}; }},
      {"a piece of 11 bytes missing",
       [&](const Journal &j) { return std::vector{j.own(1, bytes(11, 0x55))}; }},
      {"a history piece of 103 bytes",
       [&](const Journal &j) { return std::vector{j.own(1, concat(record, {0x55}))}; }},
      {"an empty history piece", [&](const Journal &j) { return std::vector{j.own(1, {})}; }},
      {"a place before the length before",
       [&](const Journal &j) {
         piece p = j.own(1, record);
         p.at = 0;
         return std::vector<piece>{p};
       }},
      {"a place beyond the length before",
       [&](const Journal &j) {
         piece p = j.own(1, record);
         p.at = 204;
         return std::vector<piece>{p};
       }},
      {"bytes said to be down that are not",
       [&](const Journal &j) {
         piece p = j.own(1, record);
         p.written = 50;
         return std::vector<piece>{p};
       }},
      {"others' bytes said to be behind a piece not begun",
       [&](const Journal &j) {
         piece p = j.own(1, record);
         p.after = bytes(102, 0x77);
         return std::vector<piece>{p};
       }},
      {"a last-call head of 4,096 bytes over the whole file",
       [&](const Journal &j) {
         piece p = j.own(2, bytes(4096, 0x66));
         p.head = j.old_lastcall;
         return std::vector<piece>{p};
       }},
      // Its bytes past the record's are the mailer's as they are now.
      {"a last-call head of 4,096 bytes over the record's old bytes",
       [&](const Journal &j) {
         bytes data = concat(
             concat(bytes(84, 0x66), bytes(j.old_lastcall.begin() + 84, j.old_lastcall.end())),
             bytes(4096 - j.old_lastcall.size(), 0x33));
         return std::vector{j.own(2, data)};
       }},
      {"a last-call head of 83 bytes",
       [&](const Journal &j) { return std::vector{j.own(2, bytes(83, 0x66))}; }},
      {"a last-call head over more old bytes than the record's",
       [&](const Journal &j) {
         piece p = j.own(2, bytes(84, 0x66));
         p.head = j.old_lastcall;
         return std::vector<piece>{p};
       }},
      {"a text line without its line end",
       [&](const Journal &j) { return std::vector{j.own(3, cut(text(text_line()), 78))}; }},
      {"a text line ending in a bare line feed",
       [&](const Journal &j) {
         std::string line = text_line();
         return std::vector{j.own(3, text(line.erase(line.size() - 2, 1)))};
       }},
      {"a text line of another form",
       [&](const Journal &j) { return std::vector{j.own(3, text(j.other_line))}; }},
      {"a whole text line, then the start of one",
       [&](const Journal &j) { return std::vector{j.own(3, text(text_line() + "23:40- 0:0"))}; }},
      {"a line feed inside a text line",
       [&](const Journal &j) {
         std::string line = text_line();
         line[20] = '\n';
         return std::vector{j.own(3, text(line))};
       }},
      // Checked before anything is written: the piece before it stays unwritten.
      {"a whole record, then a damaged text piece",
       [&](const Journal &j) {
         return std::vector{j.own(1, record), j.own(3, cut(text(text_line()), 40))};
       }},
  };
  for (const auto &c : cases) {
    SetUp();
    bytes jnl = journal_record(next_sequence(), tree.ra_dir, "Added user 'X' to INBOUND.HIS",
                               c.make(*this));
    write_file(journal(), jnl);
    run_result r = run(all_outputs);
    EXPECT_EQ(r.code, 1) << c.what << "\n" << r.out;
    EXPECT_EQ(r.out.substr(0, damaged().size()), damaged()) << c.what;
    EXPECT_TRUE(r.out.ends_with("\r\r\n")) << c.what;
    EXPECT_EQ(read_file(journal()), jnl) << c.what << ": kept for the sysop";
    expect_untouched(c.what);
  }
}

// Journals of pieces as a hand-over and its roll-forward write them are finished: whole
// records at the outputs' lengths, a last-call head of the record's size over the old bytes of
// that size, a piece moved by a later record to where the mailer's record ended the file.
// Then the run hands over the caller of LASTCALL.BBS.
TEST_F(Journal, PiecesAsAHandOverWritesThemAreFinished) {
  const bytes record(102, 0x55), head(84, 0x66);
  const std::string line = "23:50- 0:10  Ada, Elsewhere";
  const std::string lines = text_line() + line + std::string(60 - line.size(), ' ') + "\r\n";
  const bytes lastcall_after =
      concat(expected_lastcall(), bytes(old_lastcall.begin() + 84, old_lastcall.end()));
  struct {
    const char *what;
    bool mailer;      // its record behind the old one
    bool moved;       // a second record notes the place behind it
    bytes history;    // behind the old record and the mailer's
    std::string text; // behind the old line
  } cases[] = {
      {"a record, a head, two lines", false, false, concat(record, record), lines},
      {"a record moved behind the mailer's", true, true, record, ""},
  };
  for (const auto &c : cases) {
    SetUp();
    if (c.mailer) write_file(qm("INBOUND.HIS"), concat(old_history, mailer));
    std::vector<piece> pieces = {own(1, c.history)};
    if (!c.text.empty()) pieces.push_back(own(3, bytes(c.text.begin(), c.text.end())));
    if (!c.moved) pieces.push_back(own(2, head));
    uint64_t sequence = next_sequence();
    bytes jnl;
    if (c.moved) {
      pieces[0].old_size = pieces[0].at = int64_t(old_history.size());
      jnl = journal_record(sequence, tree.ra_dir, "Added user 'X' to INBOUND.HIS", pieces);
      pieces[0].at = int64_t(old_history.size() + mailer.size());
    }
    jnl =
        concat(jnl, journal_record(sequence, tree.ra_dir, "Added user 'X' to INBOUND.HIS", pieces));
    write_file(journal(), jnl);
    run_result r = run(all_outputs);
    EXPECT_EQ(r.code, 0) << c.what << "\n" << r.out;
    bytes his = concat(concat(old_history, c.mailer ? mailer : bytes{}), c.history);
    EXPECT_EQ(read_file(qm("INBOUND.HIS")), concat(his, expected_history(0))) << c.what;
    EXPECT_EQ(to_string(read_file(dir / "CALLERS.TXT")), old_text + c.text + text_line()) << c.what;
    EXPECT_EQ(read_file(qm("LASTCALL.QM")), lastcall_after) << c.what;
    EXPECT_TRUE(read_file(journal()).empty()) << c.what;
  }
}

// Random journals with valid CRCs, naming 1 to 3 of the run's own outputs, their numbers near
// the edges (0, 1, 10, a record's size, the files' lengths) and their bytes of any length,
// whole records or lines, or copies of what the files hold: a run refuses one and changes
// nothing, or finishes it and adds whole records of each output's role at its end, never
// touching a byte that was there before (but the last-call record's). One journal is played
// again, alone, with QUORBINE_JOURNAL_SEED=<its seed>.
TEST_F(Journal, RandomCraftedJournalsAddAtMostWholeRecords) {
  const char *replay = std::getenv("QUORBINE_JOURNAL_SEED");
  const uint64_t first = replay && *replay ? std::strtoull(replay, nullptr, 10) : 1;
  const uint64_t count = replay && *replay ? 1 : 400;
  const std::string paths[] = {qm("INBOUND.HIS"), qm("LASTCALL.QM"), dir / "CALLERS.TXT"};
  const bytes before[] = {old_history, old_lastcall, bytes(old_text.begin(), old_text.end())};
  auto text = [](const std::string &t) { return bytes(t.begin(), t.end()); };
  int refused = 0, finished = 0, harmed = 0;
  for (uint64_t seed = first; seed < first + count; seed++) {
    std::mt19937_64 rng(seed);
    auto pick = [&](uint64_t n) { return rng() % n; };
    auto number = [&]() -> int64_t {
      static const int64_t edges[] = {0, 1, 10, 13, 84, 102, 200, 204};
      int64_t n = edges[pick(std::size(edges))];
      switch (pick(4)) {
      case 0:
        return n + 1;
      case 1:
        return n > 0 ? n - 1 : 0;
      case 2:
        return int64_t(pick(410));
      }
      return n;
    };
    // Bytes for a piece of the role's output, of any file's bytes now for copies.
    auto some_bytes = [&](int role) {
      const bytes &now = before[pick(3) == 0 ? pick(3) : size_t(role - 1)];
      bytes b;
      switch (pick(5)) {
      case 0: // one value
        return bytes(size_t(number()), uint8_t(rng()));
      case 1:
        b.resize(size_t(number()));
        for (uint8_t &x : b) x = uint8_t(rng());
        return b;
      case 2: // whole records or lines
        for (uint64_t n = 1 + pick(2); n > 0; n--)
          b = concat(b, role == 3   ? text(pick(2) ? text_line() : other_line)
                        : role == 2 ? bytes(84, uint8_t(rng()))
                                    : (pick(2) ? old_history : bytes(102, uint8_t(rng()))));
        return b;
      default: { // a copy of bytes there now, maybe with more behind
        size_t from = size_t(pick(now.size() + 1)), n = size_t(number());
        b.assign(now.begin() + long(from), now.begin() + long(std::min(now.size(), from + n)));
        return pick(2) ? b : concat(b, bytes(size_t(number()), uint8_t(rng())));
      }
      }
    };
    SetUp();
    int roles[] = {1, 2, 3};
    std::shuffle(std::begin(roles), std::end(roles), rng);
    std::vector<piece> pieces;
    std::string told; // the journal, for a failure
    for (size_t i = 0, n = 1 + pick(3); i < n; i++) {
      piece p = own(uint8_t(roles[i]), some_bytes(roles[i]));
      if (pick(2)) p.old_size = number();
      if (pick(2)) p.at = pick(2) ? p.old_size : number();
      if (pick(3) == 0) p.written = number();
      if (pick(4) == 0) p.after = some_bytes(roles[i]);
      // Or as the file is now: the bytes said to be down there, those said to be behind them,
      // the old ones said to be under a head.
      const bytes &file = before[roles[i] - 1];
      if (size_t at = size_t(p.at); pick(3) == 0 && at < file.size()) {
        size_t down = std::min<size_t>(size_t(p.written), file.size() - at);
        std::copy_n(file.begin() + long(at), std::min(down, p.data.size()), p.data.begin());
        if (pick(2)) p.after.assign(file.begin() + long(at + down), file.end());
      }
      if (p.role == 2 && pick(3) == 0)
        p.head = pick(2)
                     ? some_bytes(2)
                     : bytes(file.begin(),
                             file.begin() + long(std::min<size_t>(size_t(number()), file.size())));
      told += "\n  role " + std::to_string(p.role) + ": old_size " + std::to_string(p.old_size) +
              ", at " + std::to_string(p.at) + ", written " + std::to_string(p.written) +
              ", data " + std::to_string(p.data.size()) + ", head " +
              std::to_string(p.head.size()) + ", after " + std::to_string(p.after.size());
      pieces.push_back(p);
    }
    bytes jnl =
        journal_record(next_sequence(), tree.ra_dir, "Added user 'X' to INBOUND.HIS", pieces);
    write_file(journal(), jnl);
    run_result r = run(all_outputs);
    bytes now[3];
    for (int i = 0; i < 3; i++) now[i] = read_file(paths[i]);
    auto starts_as_before = [&](int i) {
      return now[i].size() >= before[i].size() &&
             std::equal(before[i].begin(), before[i].end(), now[i].begin());
    };
    std::string why;
    if (r.code != 0 && r.code != 1) why += " exit code " + std::to_string(r.code) + ";";
    if (r.err.find("Sanitizer") != std::string::npos ||
        r.err.find("runtime error:") != std::string::npos)
      why += " a sanitizer build reported:\n" + r.err;
    if (!starts_as_before(0) || now[0].size() % 102 != 0)
      why += " a history of " + std::to_string(now[0].size()) + " bytes, old ones changed or cut;";
    if (now[1].size() != before[1].size() ||
        !std::equal(before[1].begin() + 84, before[1].end(), now[1].begin() + 84))
      why += " a last-call file of " + std::to_string(now[1].size()) +
             " bytes, the mailer's past the record changed;";
    if (!starts_as_before(2) ||
        !whole_text_lines(to_string(bytes(now[2].begin() + long(before[2].size()), now[2].end()))))
      why += " a text file whose old bytes changed or whose new ones are no whole lines;";
    if (r.code == 1 && (now[0] != before[0] || now[1] != before[1] || now[2] != before[2] ||
                        read_file(journal()) != jnl))
      why += " refused, but it changed the journal or an output;";
    (r.code == 1 ? refused : finished)++;
    if (!why.empty() && ++harmed <= 5)
      ADD_FAILURE() << "seed " << seed << " (replay: QUORBINE_JOURNAL_SEED=" << seed << "):" << why
                    << "\njournal:" << told << "\nconsole:\n"
                    << r.out;
  }
  std::printf("random crafted journals from seed %llu: %d refused, %d finished, %d harmed\n",
              (unsigned long long)first, refused, finished, harmed);
  EXPECT_EQ(harmed, 0) << "of " << count << " journals from seed " << first
                       << " (the first five are told above)";
}

// A roll-forward that must move a piece notes first, in the journal, where it goes. When a full
// disk cuts that note short, the run stops before anything reaches the output, and says so of
// the journal alone; the next run completes the piece once.
TEST_F(Journal, FailedNoteOfAMoveBlamesTheJournalAlone) {
  write_file(qm("INBOUND.HIS"), mailer); // where the piece was to go, the mailer's record now
  piece p;
  p.path = qm("INBOUND.HIS");
  p.data = bytes(102, 0x11);
  bytes jnl = journal_record(1, tree.ra_dir, "Added user 'X' to INBOUND.HIS", {p});
  write_file(journal(), jnl);
  run_result r = run(all_outputs, {{"QUORBINE_FAULT", "write:1+:short"}}, 0, QUORBINE_FAULTS_EXE);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.out, banner + "Error writing '" + jnl_name() + "' : Disk full\r\r\n");
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), mailer);
  r = run(all_outputs);
  EXPECT_EQ(r.code, 0) << r.out;
  bytes his = read_file(qm("INBOUND.HIS")); // then the callers of LASTCALL.BBS
  ASSERT_GE(his.size(), 2 * 102u);
  EXPECT_EQ(bytes(his.begin(), his.begin() + 2 * 102), concat(mailer, p.data));
  EXPECT_EQ(std::search(his.begin() + 2 * 102, his.end(), p.data.begin(), p.data.end()), his.end());
}

// A journal left over from a hand-over that the stamp already counts is emptied, not rolled
// forward: the stamp does not move back, nobody goes over twice.
TEST_F(Journal, LeftOverFromAFinishedHandOver) {
  ASSERT_EQ(run(all_outputs).code, 0);
  bytes st = read_file(stamp());
  ASSERT_GE(st.size(), 18u);
  uint64_t sequence = get_u64le(&st[10]);
  piece p;
  p.path = qm("INBOUND.HIS");
  p.old_size = p.at = 204;
  p.data = bytes(102, 0x55);
  write_file(journal(),
             journal_record(sequence, tree.ra_dir, "Added user 'X' to INBOUND.HIS", {p}));
  EXPECT_EQ(run(all_outputs).out, nothing_new);
  EXPECT_TRUE(read_file(journal()).empty());
  EXPECT_EQ(read_file(stamp()), st);
  expect_once("after a left-over journal");
}

// A journal without one whole record (its writer was cut off while writing it) is emptied:
// nothing had been touched. Left in place it would hide the intent of the next hand-over,
// which a run cut off after its first output must leave for the next to finish.
TEST_F(Journal, NoWholeRecordIsEmptied) {
  piece p;
  p.path = qm("INBOUND.HIS");
  p.old_size = p.at = 102;
  p.data = bytes(102, 0x55);
  bytes jnl = journal_record(1, tree.ra_dir, "Added user 'X' to INBOUND.HIS", {p});
  for (size_t cut : {size_t(3), size_t(40), jnl.size() - 1}) {
    SetUp();
    std::remove(stamp().c_str());
    write_file(journal(), bytes(jnl.begin(), jnl.begin() + long(cut)));
    // The first write is the intent record's, the second the history's.
    run_result r = run(all_outputs, {{"QUORBINE_FAULT", "write:3:kill"}}, 0, QUORBINE_FAULTS_EXE);
    EXPECT_EQ(r.code, killed_code) << cut << "\n" << r.err;
    EXPECT_EQ(run(all_outputs).out,
              added("INBOUND.HIS", "LASTCALL.QM") + "No new user information in LASTCALL.BBS\r\r\n")
        << cut;
    EXPECT_TRUE(read_file(journal()).empty()) << cut;
    expect_once("a cut journal record");
    add_callers(lastcall_bbs(), {"Ada"});
    EXPECT_EQ(run().code, 0);
    EXPECT_EQ(history_names(read_file(qm("INBOUND.HIS"))).back(), "Ada");
    EXPECT_EQ(read_file(qm("INBOUND.HIS")).size(), 3 * 102u) << cut;
  }
}

#ifndef _WIN32
// A hand-over claims its piece's place before a byte of it lands: cut off anywhere in its
// history's write (killed at the claim or before the bytes, a write that came back short and
// could not be cut back, a roll-forward cut off in its own write), with the mailer appending
// behind what it left, the next run fills the place, and the mailer's records stay whole
// behind it. A file-size limit below the piece's end refuses the claim: nothing is written.
TEST_F(Journal, ClaimedPlaceIsFilledNeverRepeated) {
  const bytes long_history = bytes(40 * 102, 0x11), mailer_again = bytes(102, 0x78);
  struct {
    const char *fault;   // of the hand-over
    long limit;          // a file-size limit this far beyond the old history, 0 for none
    bool pending;        // the journal keeps the hand-over
    size_t claimed;      // bytes beyond the old history then
    const char *again;   // a roll-forward's fault, the mailer appending once more behind it
    const char *history; // behind the old one at the end: o ours, m the mailer's, n its next
  } cases[] = {
      {"point:piece-reserved:kill", 0, true, 102, "", "om"},
      {"write:2:kill", 0, true, 102, "", "om"},
      {"write:2:short,truncate:2+:5", 0, true, 102, "", "om"},
      {"write:2:short,truncate:2:kill", 0, true, 102, "", "om"},
      {"write:2:kill", 0, true, 102, "point:piece-reserved:kill", "omn"},
      {"write:2:kill", 0, true, 102, "write:1:short,truncate:1+:5", "omn"},
      {"truncate:1+:5", 0, true, 0, "point:piece-reserved:kill", "mon"},
      {"", 51, false, 0, "", "mo"},
  };
  for (const auto &c : cases) {
    std::string what = std::string(c.fault) + " limit " + std::to_string(c.limit) + " " + c.again;
    SetUp();
    std::remove(stamp().c_str());
    write_file(qm("INBOUND.HIS"), long_history);
    long limit = c.limit ? long(long_history.size()) + c.limit : 0;
    std::map<std::string, std::string> faults;
    if (*c.fault) faults["QUORBINE_FAULT"] = c.fault;
    run_result r = run(all_outputs, faults, limit, QUORBINE_FAULTS_EXE);
    EXPECT_NE(r.code, 0) << what << r.out << r.err;
    ASSERT_EQ(read_file(qm("INBOUND.HIS")).size(), long_history.size() + c.claimed) << what;
    ASSERT_EQ(!read_file(journal()).empty(), c.pending) << what;
    write_file(qm("INBOUND.HIS"), concat(read_file(qm("INBOUND.HIS")), mailer));
    if (*c.again) {
      r = run(all_outputs, {{"QUORBINE_FAULT", c.again}}, 0, QUORBINE_FAULTS_EXE);
      EXPECT_TRUE(fault_fired(r)) << what << r.out << r.err;
      EXPECT_FALSE(read_file(journal()).empty()) << what;
      write_file(qm("INBOUND.HIS"), concat(read_file(qm("INBOUND.HIS")), mailer_again));
    }
    EXPECT_EQ(run(all_outputs).code, 0) << what;
    bytes after = long_history;
    for (const char *p = c.history; *p; p++)
      after = concat(after, *p == 'o' ? expected_history(0) : *p == 'm' ? mailer : mailer_again);
    EXPECT_EQ(read_file(qm("INBOUND.HIS")), after) << what;
    EXPECT_TRUE(read_file(journal()).empty()) << what;
    EXPECT_EQ(run(all_outputs).out, nothing_new) << what;
  }
}

// A journal of the release before, whose runs wrote a piece without claiming its place: a
// piece cut at the file's end is completed; one with others' bytes behind it (noted as written
// in part, with bytes noted to be moved behind it, or a start that its bytes show as ours) was
// completed in place by moving those bytes, which this release does not do: it says so, keeps
// the journal and writes nothing.
TEST_F(Journal, CutPieceOfTheReleaseBefore) {
  const bytes ours = concat(expected_history(0), bytes(102, 0x56));
  struct {
    const char *what;
    size_t left;     // of the piece, at the history's end
    bool behind;     // the mailer's record behind it
    int64_t written; // noted in the journal
    bool finished;
  } cases[] = {
      {"not begun", 0, false, 0, true},
      {"a start at the end", 51, false, 0, true},
      {"a start noted at the end", 51, false, 51, true},
      {"not begun, the mailer's record behind", 0, true, 0, true},
      {"a start, the mailer's record behind", 51, true, 0, false},
      {"a whole record, the mailer's behind", 102, true, 0, false},
      {"a start noted, the mailer's record behind", 51, true, 51, false},
  };
  for (const auto &c : cases) {
    start_over(); // no stamp: the journal's hand-over is the first
    bytes h = concat(old_history, bytes(ours.begin(), ours.begin() + long(c.left)));
    if (c.behind) h = concat(h, mailer);
    write_file(qm("INBOUND.HIS"), h);
    piece p;
    p.path = qm("INBOUND.HIS");
    p.old_size = p.at = int64_t(old_history.size());
    p.written = c.written;
    p.data = ours;
    bytes jnl = journal_record(1, tree.ra_dir, "Added user 'X' to INBOUND.HIS", {p});
    write_file(journal(), jnl);
    run_result r = run(all_outputs);
    if (c.finished) {
      EXPECT_EQ(r.code, 0) << c.what << r.out;
      // Then the callers of LASTCALL.BBS, which the journal's empty stamp does not know.
      bytes want = concat(old_history, c.behind ? concat(mailer, ours) : ours),
            now = read_file(qm("INBOUND.HIS"));
      now.resize(std::min(now.size(), want.size()));
      EXPECT_EQ(now, want) << c.what;
      EXPECT_TRUE(read_file(journal()).empty()) << c.what;
    } else {
      EXPECT_EQ(r.code, 1) << c.what;
      EXPECT_EQ(r.out,
                banner + stuck("it is damaged: '" + p.path + "' holds a piece cut at " +
                               std::to_string(p.at) +
                               " with others' bytes behind it, which only the release before "
                               "completed"))
          << c.what;
      EXPECT_EQ(read_file(qm("INBOUND.HIS")), h) << c.what;
      EXPECT_EQ(read_file(journal()), jnl) << c.what;
    }
  }
}

// A hand-over cut off after its history's piece was whole (or its place only claimed), then
// the mailer packing its history (dropping its oldest records, the piece's place now others'
// bytes) or rewriting a record of its own in place: the piece is found where the pack moved it,
// or at its place, written there when it is not whole, and nowhere else.
TEST_F(Journal, PackedWhileAHandOverWasPending) {
  const bytes long_history = bytes(40 * 102, 0x11), replaced = bytes(102, 0x78);
  struct {
    const char *fault; // where the hand-over is killed
    bool whole;        // its history's piece then
    int pack;          // records the mailer drops; 0: it rewrites one in place
  } cases[] = {{"write:3:kill", true, 0},
               {"write:3:kill", true, 10},
               {"write:3:kill", true, 41},
               {"write:2:kill", false, 0},
               {"write:2:kill", false, 10}};
  for (const auto &c : cases) {
    std::string what = c.fault + std::string(" ") +
                       (c.pack ? "dropped " + std::to_string(c.pack) : "a record rewritten");
    SetUp();
    std::remove(stamp().c_str());
    write_file(qm("INBOUND.HIS"), concat(long_history, mailer));
    run_result r = run(all_outputs, {{"QUORBINE_FAULT", c.fault}}, 0, QUORBINE_FAULTS_EXE);
    ASSERT_EQ(r.code, killed_code) << what << r.err;
    bytes h = read_file(qm("INBOUND.HIS"));
    ASSERT_EQ(h,
              concat(concat(long_history, mailer), c.whole ? expected_history(0) : bytes(102, 0)))
        << what;
    if (c.pack)
      h.erase(h.begin(), h.begin() + c.pack * 102);
    else
      std::copy(replaced.begin(), replaced.end(), h.begin() + 40 * 102);
    write_file(qm("INBOUND.HIS"), h);
    EXPECT_EQ(run(all_outputs).code, 0) << what;
    bytes ours = expected_history(0);
    std::copy(ours.begin(), ours.end(), h.end() - 102);
    EXPECT_EQ(read_file(qm("INBOUND.HIS")), h) << what;
    EXPECT_EQ(to_string(read_file(dir / "CALLERS.TXT")), old_text + text_line()) << what;
    EXPECT_TRUE(read_file(journal()).empty()) << what;
    EXPECT_EQ(run(all_outputs).out, nothing_new) << what;
  }
}

// A piece whose place the mailer rewrote (it packed its history below the place) goes at the
// end, a record in the journal saying so first. A roll-forward killed before it claims the new
// place claims nothing there: a record of the mailer's appended then, even one that starts as
// the caller's does (the same day), stays whole, and the piece goes behind it. Killed after
// the claim, the place is the piece's, and the mailer's record stays behind it.
TEST_F(Journal, NewPlaceAtTheEnd) {
  const bytes long_history = bytes(40 * 102, 0x11);
  bytes today(mailer);
  std::copy_n(expected_history(0).begin(), 6, today.begin()); // its date
  struct {
    const char *fault; // of the roll-forward that moves the piece
    bool claimed;
  } cases[] = {{"truncate:1:kill", false}, {"write:2:kill", true}};
  for (const auto &c : cases) {
    SetUp();
    std::remove(stamp().c_str());
    write_file(qm("INBOUND.HIS"), long_history);
    // Its claim fails, and so does the cut back: the journal keeps the hand-over.
    run_result r = run(all_outputs, {{"QUORBINE_FAULT", "truncate:1+:5"}}, 0, QUORBINE_FAULTS_EXE);
    ASSERT_EQ(r.code, 1) << r.out;
    write_file(qm("INBOUND.HIS"), concat(bytes(39 * 102, 0x11), mailer)); // packed by the mailer
    r = run(all_outputs, {{"QUORBINE_FAULT", c.fault}}, 0, QUORBINE_FAULTS_EXE);
    ASSERT_EQ(r.code, killed_code) << c.fault << r.out << r.err;
    write_file(qm("INBOUND.HIS"), concat(read_file(qm("INBOUND.HIS")), today));
    EXPECT_EQ(run(all_outputs).code, 0) << c.fault;
    bytes packed = concat(bytes(39 * 102, 0x11), mailer);
    EXPECT_EQ(read_file(qm("INBOUND.HIS")),
              c.claimed ? concat(concat(packed, expected_history(0)), today)
                        : concat(concat(packed, today), expected_history(0)))
        << c.fault;
    EXPECT_TRUE(read_file(journal()).empty()) << c.fault;
  }
}
#endif

// The mailer rewrote its last-call file after the cut-off run: its rewrite is newer and stays.
TEST_F(Journal, LastCallFileRewrittenByTheMailerStays) {
  cut_off();
  bytes mine(84, 0x66);
  write_file(qm("LASTCALL.QM"), concat(mine, bytes(old_lastcall.begin() + 84, old_lastcall.end())));
  EXPECT_EQ(run(all_outputs).code, 0);
  EXPECT_EQ(read_file(qm("LASTCALL.QM")),
            concat(mine, bytes(old_lastcall.begin() + 84, old_lastcall.end())));
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), concat(old_history, expected_history(0)));
}

// A last-call file shorter than its record, put back after a failed hand-over but not cut
// back to its length: the record's tail behind the old bytes is the caller's, not the
// mailer's, and the roll-forward writes the record whole.
TEST_F(Journal, LastCallFilePutBackButNotCutBack) {
  const bytes short_lastcall(50, 0x22), ours = expected_lastcall();
  write_file(qm("LASTCALL.QM"), short_lastcall);
  // The text file's write fails, and so does every cut that puts the outputs back (the first
  // two claim the places of the history's and the text file's pieces).
  run_result r =
      run(all_outputs, {{"QUORBINE_FAULT", "write:4:5,truncate:3+:5"}}, 0, QUORBINE_FAULTS_EXE);
  ASSERT_EQ(r.code, 1) << r.out << r.err;
  ASSERT_EQ(read_file(qm("LASTCALL.QM")),
            concat(short_lastcall, bytes(ours.begin() + 50, ours.end())));
  EXPECT_EQ(run(all_outputs).code, 0);
  EXPECT_EQ(read_file(qm("LASTCALL.QM")), ours);
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), concat(old_history, expected_history(0)));
  EXPECT_EQ(to_string(read_file(dir / "CALLERS.TXT")), old_text + text_line());
  EXPECT_TRUE(read_file(journal()).empty());
}

// An output that a cut-off run recorded and that cannot be opened now says so with the
// journal's name; one whose directory has gone is left out.
TEST_F(Journal, StuckOutputSaysSo) {
  const std::vector<std::string> args = {"/lastcall", "/textfile=LOGS/CALLERS.TXT"};
  make_dirs(dir / "LOGS");
  run_result r =
      run(args, {{"QUORBINE_FAULT", "point:intent-written:kill"}}, 0, QUORBINE_FAULTS_EXE);
  ASSERT_FALSE(read_file(journal()).empty()) << r.out << r.err;
  std::filesystem::remove(dir / "LOGS/CALLERS.TXT");
  make_dirs(dir / "LOGS/CALLERS.TXT"); // a directory in its place
  r = run(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, banner + stuck("Unable to open '" + native(dir / "LOGS/CALLERS.TXT") +
                                  "' : Not a regular file"));
  EXPECT_FALSE(read_file(journal()).empty());
  std::filesystem::remove_all(dir / "LOGS");
  r = run(args);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            added("INBOUND.HIS", "LASTCALL.QM") + "No new user information in LASTCALL.BBS\r\r\n");
  EXPECT_EQ(read_file(qm("INBOUND.HIS")), concat(old_history, expected_history(0)));
  EXPECT_TRUE(read_file(journal()).empty());
}

// A roll-forward whose look-up of an output's name fails otherwise than by a missing name (an
// I/O error where the name is looked up, or where the current directory is read for the
// relative text file), at each of its look-ups in turn: the output has not gone. The run
// says why, with exit code 1, and keeps the journal; the next run finishes the hand-over,
// each output whole.
TEST_F(Journal, FailedNameLookUpIsNoOutputGone) {
  const std::string text_refused =
      banner + stuck("Unable to open '" + native(dir / "CALLERS.TXT") + "' : ");
  int stuck_runs = 0;
  for (int n = 1;; n++) {
    std::string what = "stat:" + std::to_string(n) + ":5";
    SetUp();
    std::remove(stamp().c_str());
    cut_off();
    run_result r = run(all_outputs, {{"QUORBINE_FAULT", what}}, 0, QUORBINE_FAULTS_EXE);
    if (r.err.find("quorbine-faults: stat") == std::string::npos) break;
    if (r.code != 0) {
      if (r.out.compare(0, text_refused.size() - 3, text_refused, 0, text_refused.size() - 3) ==
          0) {
        stuck_runs++;
        EXPECT_EQ(r.code, 1) << what;
        EXPECT_EQ(r.out.substr(r.out.size() - 3), "\r\r\n") << what;
        EXPECT_FALSE(read_file(journal()).empty()) << what;
        EXPECT_EQ(to_string(read_file(dir / "CALLERS.TXT")), old_text) << what;
      }
      EXPECT_EQ(run(all_outputs).code, 0) << what;
    }
    expect_whole(what, 0, 0);
    if (HasFailure()) break;
  }
  EXPECT_GT(stuck_runs, 0);
}

#ifndef _WIN32
// The journal removed while a hand-over holds its lock, and a copy of another node starting
// meanwhile: the stamp, held by the hand-over, keeps the other copy out, and a hand-over that
// finds its journal gone before its intent writes nothing. Each caller goes over once.
TEST_F(Journal, RemovedWhileHeld) {
  for (const char *point : {"lastcall-read", "intent-written"}) {
    SetUp();
    for (const std::string &f : {stamp(), journal(), qm("INB1.HIS"), qm("INB2.HIS")})
      std::remove(f.c_str());
    ASSERT_EQ(run({}, {{"TASK", "1"}}).code, 0);
    add_callers(lastcall_bbs(), {"Ada"});
    auto e = env;
    e["TASK"] = "1";
    paused holder(QUORBINE_FAULTS_EXE, {}, dir.path(), e, point);
    holder.c->close_input();
    ASSERT_TRUE(holder.reached()) << point;
    std::remove(journal().c_str()); // a sysop clearing "Another hand-over is still running"
    run_result other = run({}, {{"TASK", "2"}});
    EXPECT_EQ(other.code, 1) << point << "\n" << other.out;
    EXPECT_EQ(other.out,
              banner + "Unable to create '" + ra_name("QUORBINE.TIM") + "' : Access denied\r\r\n")
        << point;
    holder.release();
    holder.c->wait();
    run({}, {{"TASK", "2"}});
    std::vector<std::string> all = history_names(read_file(qm("INB1.HIS")));
    for (const auto &n : history_names(read_file(qm("INB2.HIS")))) all.push_back(n);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, std::vector<std::string>({"Ada", "John Doe"})) << point;
  }
}

// A text file that is a pipe whose reader stopped reading: the write waits a few seconds,
// then the run reports it and puts everything back, for the next run.
TEST_F(Journal, FullLoggerPipe) {
  std::string fifo = dir / "LOG";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  char block[4096] = {};
  while (write(fd, block, sizeof block) > 0) {
  }
  run_result r = run_program(QUORBINE_EXE, {"/lastcall", "/textfile=LOG"}, dir.path(), env, 0, 20);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("Error writing 'LOG' : "), std::string::npos) << r.out;
  expect_untouched("a logger that does not read");
  while (read(fd, block, sizeof block) > 0) {
  }
  r = run_program(QUORBINE_EXE, {"/lastcall", "/textfile=LOG"}, dir.path(), env, 0, 20);
  EXPECT_EQ(r.code, 0) << r.out;
  char line[256] = {};
  ASSERT_GT(read(fd, line, sizeof line - 1), 0);
  EXPECT_EQ(std::string(line), text_line());
  close(fd);
}

// A journal or stamp that cannot work fails at once (a wait would be a sleep, which the
// fault plan turns into a kill) and says what it is; one with other names changes nothing
// that they name.
TEST_F(Journal, JournalsAndStampsThatCannotWork) {
  const std::string no_sleep = "clock:1:kill";
  struct {
    const char *what;
    std::function<void(Journal &)> make;
    std::string out;
    std::string fault;
  } cases[] = {
      {"a symbolic link", [](Journal &j) { symlink("elsewhere", j.journal().c_str()); },
       "Unable to open '%J' : Not a regular file", ""},
      {"a FIFO", [](Journal &j) { mkfifo(j.journal().c_str(), 0644); },
       "Unable to open '%J' : Not a regular file", ""},
      {"a directory", [](Journal &j) { make_dirs(j.journal()); },
       "Unable to open '%J' : Not a regular file", ""},
      {"read-only",
       [](Journal &j) {
         write_file(j.journal(), {});
         chmod(j.journal().c_str(), 0444);
       },
       "Unable to open '%J' : Access denied", ""},
      {"on a file system without locks", [](Journal &) {},
       "Unable to open '%J' : The file system keeps no locks", "lock:1+:37"},
      {"a journal with another name",
       [](Journal &j) {
         write_text(j.dir / "precious", "keep me");
         link((j.dir / "precious").c_str(), j.journal().c_str());
       },
       "Unable to open '%J' : The file has other hard links", ""},
      {"a stamp with another name",
       [](Journal &j) {
         write_text(j.dir / "precious", "keep me");
         link((j.dir / "precious").c_str(), j.stamp().c_str());
         set_mtime(j.stamp(), 1000000000);
       },
       "Unable to create '%T' : The file has other hard links", ""},
  };
  for (const auto &c : cases) {
    SetUp();
    std::filesystem::remove_all(journal());
    std::remove(stamp().c_str());
    std::remove((dir / "precious").c_str());
    c.make(*this);
    std::string out = c.out;
    if (size_t at = out.find("%J"); at != std::string::npos) out.replace(at, 2, jnl_name());
    if (size_t at = out.find("%T"); at != std::string::npos)
      out.replace(at, 2, ra_name("QUORBINE.TIM"));
    std::string fault = c.fault.empty() ? no_sleep : c.fault + "," + no_sleep;
    run_result r = run(all_outputs, {{"QUORBINE_FAULT", fault}}, 0, QUORBINE_FAULTS_EXE);
    EXPECT_EQ(r.code, 1) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, banner + out + "\r\r\n") << c.what;
    expect_untouched(c.what);
    if (file_exists(dir / "precious")) {
      EXPECT_EQ(to_string(read_file(dir / "precious")), "keep me") << c.what;
    }
  }
}

// What a user without privileges may and may not do, as such a user: root's writes to
// read-only or write-only files must not decide what the tests see.
TEST_F(Journal, PermissionsAsAnUnprivilegedUser) {
  struct {
    const char *what;
    std::function<void(Journal &)> make;
    int code;
    std::string out;
  } cases[] = {
      {"a read-only history", [](Journal &j) { chmod(j.qm("INBOUND.HIS").c_str(), 0444); }, 1,
       "Unable to open '%Q/INBOUND.HIS' : Access denied"},
      {"a write-only text file", [](Journal &j) { chmod((j.dir / "CALLERS.TXT").c_str(), 0222); },
       1, "Unable to open 'CALLERS.TXT' : Access denied"},
      {"a read-only stamp",
       [](Journal &j) {
         write_text(j.stamp(), "");
         set_mtime(j.stamp(), 1000000000);
         chmod(j.stamp().c_str(), 0444);
       },
       1, "Unable to create '%R\\QUORBINE.TIM' : Access denied"},
      {"a BBS directory that cannot take the journal",
       [](Journal &j) { chmod(j.tree.ra_dir.c_str(), 0555); }, 1,
       "Unable to create '%R\\QUORBINE.JNL' : Access denied"},
      {"an unreadable CONFIG.RA",
       [](Journal &j) { chmod((j.tree.ra_dir + "/CONFIG.RA").c_str(), 0); }, 3,
       "Unable to open '%U\\CONFIG.RA' : Access denied"},
  };
  for (const auto &c : cases) {
    start_over();
    give_to_nobody(dir.path());
    c.make(*this);
    std::string out = c.out;
    for (auto [key, value] : {std::pair<std::string, std::string>{"%Q", tree.qm_dir},
                              {"%R", tree.ra_dir},
                              {"%U", upper(tree.ra_dir)}})
      if (size_t at = out.find(key); at != std::string::npos) out.replace(at, 2, value);
    unprivileged_scope nobody;
    run_result r = run(all_outputs);
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out;
    EXPECT_EQ(r.out, banner + out + "\r\r\n") << c.what;
    expect_untouched(c.what);
    chmod(tree.ra_dir.c_str(), 0777);
  }
}
#endif

// A journal whose numbers cannot be a file's (a place or length near 2^63, where the sums of
// the roll-forward would leave 64-bit arithmetic) holds no whole record: it is emptied, as
// one cut while it was written, and the run hands the caller over once.
TEST_F(Journal, PlacesOutOfRangeAreDamage) {
  struct {
    const char *what;
    int64_t old_size, at;
  } cases[] = {
      {"place near 2^63", 102, INT64_MAX - 60},
      {"place just beyond 2^62", 102, (int64_t(1) << 62) + 1},
      {"length before near 2^63", INT64_MAX, 102},
  };
  for (const auto &c : cases) {
    start_over();
    piece p;
    p.path = qm("INBOUND.HIS");
    p.old_size = c.old_size;
    p.at = c.at;
    p.written = 40;
    p.data = bytes(102, 0x55);
    write_file(journal(), journal_record(1, tree.ra_dir, "Added user 'X' to INBOUND.HIS", {p}));
    run_result r = run(all_outputs);
    EXPECT_EQ(r.code, 0) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, added("INBOUND.HIS", "LASTCALL.QM")) << c.what;
    EXPECT_TRUE(read_file(journal()).empty()) << c.what;
    expect_once(c.what);
  }
}

// The stamp's hand-over count and the CRC behind it, patched as a damaged or crafted stamp
// would hold them.
static void patch_stamp(const std::string &path, void (*patch)(bytes &)) {
  bytes st = read_file(path);
  ASSERT_GE(st.size(), 169u);
  patch(st);
  uint32_t crc = ~crc32_block(0xFFFFFFFF, uint16_t(st.size() - 4), st.data());
  put_u32le(&st[st.size() - 4], crc);
  write_file(path, st);
}

// A stamp whose numbers are out of range (a count of hand-overs at its maximum, times at the
// ends of 64-bit nanoseconds) is damaged: the run goes by its date, as with an older
// release's stamp, and the count starts again. One at the maximum must not wrap: a run cut
// off after its outputs would leave a journal numbered 0, which the roll-forward would take
// as counted and empty unfinished, and the caller would go over twice.
TEST_F(Journal, StampNumbersOutOfRange) {
  struct {
    const char *what;
    void (*patch)(bytes &);
  } cases[] = {
      {"count at its maximum", [](bytes &st) { put_u64le(&st[10], UINT64_MAX); }},
      {"times at the ends",
       [](bytes &st) {
         put_u64le(&st[26], uint64_t(INT64_MIN));
         put_u64le(&st[34], uint64_t(INT64_MAX));
       }},
      {"the write at the far end", [](bytes &st) { put_u64le(&st[26], uint64_t(INT64_MAX)); }},
  };
  for (const auto &c : cases) {
    start_over();
    ASSERT_EQ(run(all_outputs).code, 0) << c.what;
    patch_stamp(stamp(), c.patch);
    set_mtime(stamp(), time(nullptr) - 60); // dated as LASTCALL.BBS was, as the run dated it
    EXPECT_EQ(run(all_outputs).out, nothing_new) << c.what << ": dated as LASTCALL.BBS was";
    add_callers(lastcall_bbs(), {"Ada"});
    // Cut off at the stamp's write, after every output: the journal holds the hand-over.
    run_result r = run(all_outputs, {{"QUORBINE_FAULT", "write:5:kill"}}, 0, QUORBINE_FAULTS_EXE);
    ASSERT_EQ(r.code, killed_code) << c.what << "\n" << r.out << r.err;
    ASSERT_FALSE(read_file(journal()).empty()) << c.what;
    auto ours = [&] { // behind the old record
      std::vector<std::string> names = history_names(read_file(qm("INBOUND.HIS")));
      return std::vector<std::string>(names.begin() + 1, names.end());
    };
    EXPECT_EQ(ours(), (std::vector<std::string>{"John Doe", "Ada"})) << c.what;
    r = run(all_outputs);
    EXPECT_EQ(r.code, 0) << c.what << "\n" << r.out;
    EXPECT_EQ(r.out, banner + added_line("Ada", "INBOUND.HIS", "LASTCALL.QM") +
                         "No new user information in LASTCALL.BBS\r\r\n")
        << c.what;
    EXPECT_TRUE(read_file(journal()).empty()) << c.what;
    EXPECT_EQ(ours(), (std::vector<std::string>{"John Doe", "Ada"})) << c.what << ": each once";
    std::string text = to_string(read_file(dir / "CALLERS.TXT"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << c.what << "\n" << text;
    bytes st = read_file(stamp());
    ASSERT_GE(st.size(), 18u);
    EXPECT_EQ(get_u64le(&st[10]), 1u) << c.what << ": the count starts again";
    EXPECT_EQ(run(all_outputs).out, nothing_new) << c.what;
  }
}

// The viewer shows a count of hand-overs as the unsigned number it is, and one at its
// maximum as the damage that the run takes it for.
TEST_F(Journal, InspectShowsTheStampsCount) {
  ASSERT_EQ(run(all_outputs).code, 0);
  for (auto [count, says] :
       {std::pair<uint64_t, std::string>{UINT64_MAX - 1, "  hand-overs 18446744073709551614  "},
        {UINT64_MAX, "not a stamp of this release (damaged"}}) {
    bytes st = read_file(stamp());
    put_u64le(&st[10], count);
    put_u32le(&st[st.size() - 4], ~crc32_block(0xFFFFFFFF, uint16_t(st.size() - 4), st.data()));
    write_file(stamp(), st);
    run_result r = run_program(QUORBINE_INSPECT_EXE, {stamp()}, dir.path(), env);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(says), std::string::npos) << r.out;
  }
}

// The console lines of a journal that anybody wrote are printed as a hand-over's lines only:
// raw escape, bell and C1 controls escaped, and no line of another kind (a forged report of a
// failure) printed at all; quorbine-inspect shows them escaped too.
TEST_F(Journal, CraftedConsoleLinesAreNotPrintedRaw) {
  const std::string report = "Added user 'Eve\x1B]0;owned\x07\xC2\x9B"
                             "2J' to INBOUND.HIS\r\n"
                             "Error writing 'C:\\QM\\INBOUND.HIS' : Disk full\r\n"
                             "Added user 'Ada' to INBOUND.HIS\rUnable to open 'X' : Access denied";
  write_file(journal(), journal_record(1, tree.ra_dir, report, {}));
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--check"}, {"--check", "--json"}, {journal()}}) {
    run_result i = run_program(QUORBINE_INSPECT_EXE, args, dir.path(), env);
    EXPECT_EQ(i.out.find('\x1B'), std::string::npos) << args[0] << "\n" << i.out;
    EXPECT_EQ(i.out.find('\x07'), std::string::npos) << args[0] << "\n" << i.out;
    EXPECT_EQ(i.out.find("\xC2\x9B"), std::string::npos) << args[0] << "\n" << i.out;
  }
  run_result r = run(all_outputs);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out,
            banner +
                "Added user 'Eve\\x1B]0;owned\\x07\\xC2\\x9B2J' to INBOUND.HIS\r\r\n"
                "Added user 'Ada' to INBOUND.HIS\\x0DUnable to open 'X' : Access denied\r\r\n" +
                added_line("John Doe", "INBOUND.HIS", "LASTCALL.QM"));
  EXPECT_TRUE(read_file(journal()).empty());
  expect_once("after a journal without outputs");
}
