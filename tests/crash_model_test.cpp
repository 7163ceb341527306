// The crash model: seeded random sequences of hand-overs, the mailer and another node writing
// between runs, each run cut off (killed, a write cut short, an I/O error, a power cut that
// loses what was not forced) at a random host call, its roll-forward included; the outputs are
// checked byte by byte against what the callers and the others' writes make of them, computed here
// from those alone.
#include "handover.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

// POSIX hosts only: the file-size limit that cuts writes short is theirs.
#ifndef _WIN32

namespace {

// What one round of a sequence does: the BBS's callers come, the mailer and another node
// write, then a run of the test build with its switches and its fault.
struct round_plan {
  int callers = 1;              // appended to LASTCALL.BBS, 1 to 30
  int mailer_appends = 0;       // records the mailer appends to its history
  size_t like = 0;              // first bytes they share with the newest caller's record
  int rewrite = -1;             // which of its records the mailer rewrites in place; -1 none
  int pack = 0;                 // oldest records the mailer drops from its history
  bool mailer_lastcall = false; // the mailer writes a last-call record of its own
  bool other_line = false;      // another node appends a line to the text file
  bool lastcall = true, textfile = true;
  std::string fault; // QUORBINE_FAULT, empty for none
  uint64_t cut = 0;  // QUORBINE_FAULT_SEED: what a power cut loses
  long limit = 0;    // a file-size limit this far beyond the history's length; 0 for none
};

std::string describe(const round_plan &p) {
  std::ostringstream s;
  s << p.callers << " callers";
  if (p.mailer_appends) s << ", mailer appends " << p.mailer_appends << " (like " << p.like << ")";
  if (p.rewrite >= 0) s << ", mailer rewrites its record #" << p.rewrite;
  if (p.pack) s << ", mailer packs " << p.pack;
  if (p.mailer_lastcall) s << ", mailer writes LASTCALL.QM";
  if (p.other_line) s << ", another node's line";
  s << "; run" << (p.lastcall ? " /lastcall" : "") << (p.textfile ? " /textfile" : "");
  if (!p.fault.empty()) s << " QUORBINE_FAULT=" << p.fault;
  if (p.fault.find("power") != std::string::npos) s << " QUORBINE_FAULT_SEED=" << p.cut;
  if (p.limit) s << " file-size limit history+" << p.limit;
  return s.str();
}

std::string describe(const std::vector<round_plan> &plan) {
  std::string s;
  for (size_t i = 0; i < plan.size(); i++)
    s += "  round " + std::to_string(i + 1) + (i + 1 == plan.size() ? " (clean)" : "") + ": " +
         describe(plan[i]) + "\n";
  return s;
}

// The rounds of a seed; the last one is a clean run with every output.
std::vector<round_plan> make_plan(uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto pick = [&](uint64_t n) { return long(rng() % n); };
  auto chance = [&](int percent) { return pick(100) < percent; };
  auto n = [&](long most) { return std::to_string(1 + pick(uint64_t(most))); };
  const size_t likes[] = {0, 6, 21, 60, 96};
  std::vector<round_plan> plan(size_t(2 + pick(8)));
  for (round_plan &p : plan) {
    p.callers = int(1 + pick(30));
    if (chance(40)) p.mailer_appends = int(1 + pick(2)), p.like = likes[pick(5)];
    if (chance(15)) p.rewrite = int(pick(8));
    if (chance(15)) p.pack = int(1 + pick(4));
    p.mailer_lastcall = chance(15);
    p.other_line = chance(30);
    p.lastcall = chance(75);
    p.textfile = chance(75);
    long f = pick(100);
    std::string undo = chance(50) ? ",truncate:1+:5" : ""; // and nothing can be cut back
    p.cut = rng();
    if (f < 15) {
    } else if (f < 40) {
      p.fault = "any:" + n(220) + ":kill";
    } else if (f < 55) {
      p.fault = "any:" + n(220) + ":power";
    } else if (f < 60) {
      p.fault = "exit:1:power"; // once the run has ended, whatever it reported
    } else if (f < 72) {
      p.fault = "write:" + n(14) + ":short" + undo;
    } else if (f < 83) {
      // Not the clock, which cannot fail: a clock read as 0 dates the records 1980-01-01.
      static const char *kinds[] = {"open", "read", "write", "seek", "truncate", "close",
                                    "stat", "lock", "attr",  "time", "sync"};
      static const int most[] = {30, 20, 10, 20, 4, 20, 40, 8, 10, 4, 8};
      long k = pick(11);
      p.fault = std::string(kinds[k]) + ":" + n(most[k]) + ":5";
    } else if (f < 90) {
      p.fault = "write:" + n(14) + ":28" + undo;
    } else {
      p.limit = 1 + pick(400);
      p.fault = undo.empty() ? "" : undo.substr(1); // the journal's note may be cut too
    }
    // A kill or a power cut after a write cut short may come before it is cut back or noted;
    // a power cut once the run has ended may undo what it put back.
    static const char *then[] = {":kill", ":power"};
    if (f >= 60 && chance(30))
      p.fault += (p.fault.empty() ? "" : ",") +
                 (chance(33) ? std::string("exit:1:power") : "any:" + n(300) + then[pick(2)]);
  }
  round_plan &last = plan.back();
  last.fault.clear();
  last.limit = 0;
  last.lastcall = last.textfile = true;
  return plan;
}

// One caller as the BBS writes it, and what the mailer and the text file get for it, written
// here from the record layouts, field by field.
struct caller_out {
  caller_spec spec;
  bytes history, lastcall;
  std::string line;
};

int two_digits(const std::string &s, size_t at) {
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

caller_out make_caller(std::mt19937_64 &rng, size_t index, const struct tm &today) {
  static const char *cities[] = {"", "Springfield", "Zurich", "Twenty-five characters ok"};
  static const uint16_t speeds[] = {0, 2400, 14400, 33600, 65535};
  caller_out c;
  c.spec.line = uint8_t(1 + rng() % 120);
  c.spec.name = "Caller " + std::to_string(index) + std::string(rng() % 20, char('a' + index % 26));
  c.spec.city = cities[rng() % 4];
  c.spec.speed = speeds[rng() % 5];
  c.spec.times = uint32_t(1000 + index * 97);
  char on[8];
  std::snprintf(on, sizeof on, "%02d:%02d", int(rng() % 24), int(rng() % 60));
  c.spec.logon = on;
  c.spec.logoff = "00:00"; // the log-off date is today, whenever the run is
  int on_h = two_digits(c.spec.logon, 0), on_m = two_digits(c.spec.logon, 3);

  bytes &h = c.history;
  h.assign(102, 0);
  put_u16le(&h[0], uint16_t(today.tm_year + 1900));
  put_u16le(&h[2], uint16_t(today.tm_mon + 1));
  put_u16le(&h[4], uint16_t(today.tm_mday));
  // hour and minute of the log-off: 0
  char prefix[16];
  if (c.spec.speed)
    std::snprintf(prefix, sizeof prefix, "(%5u) ", unsigned(c.spec.speed));
  else
    std::snprintf(prefix, sizeof prefix, "(Local) ");
  std::string who = (prefix + c.spec.name).substr(0, 30);
  h[20] = uint8_t(who.size());
  std::memcpy(&h[21], who.data(), who.size());
  h[51] = uint8_t(c.spec.city.size());
  std::memcpy(&h[52], c.spec.city.data(), c.spec.city.size());
  int start = on_h * 60 + on_m, end = 0;
  if (end < start) end += 1440;
  put_u16le(&h[90], uint16_t((end - start + 1) * 60));

  c.lastcall.assign(84, 0);
  std::memcpy(&c.lastcall[0], &h[20], 31);
  std::memcpy(&c.lastcall[31], &h[51], 38);
  struct tm midnight = today;
  midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
  put_u32le(&c.lastcall[80], uint32_t(utc_seconds(midnight)));

  char times[16];
  std::snprintf(times, sizeof times, "%2d:%02d-%2d:%02d  ", on_h, on_m, 0, 0);
  std::string left = times + c.spec.name + ", " + c.spec.city;
  left.resize(60, ' ');
  char right[64];
  int k = c.spec.speed ? std::snprintf(right, sizeof right, "  %5u", unsigned(c.spec.speed))
                       : std::snprintf(right, sizeof right, "  Local");
  std::snprintf(right + k, sizeof right - size_t(k), "  %5u  %2u\r\n", unsigned(c.spec.times),
                unsigned(c.spec.line));
  c.line = left + right;
  return c;
}

// A record of the mailer's own: its first bytes may be those of a caller's record (the same
// day, the same speed), the rest is its own and marked so (a caller's record ends in zeros).
bytes mailer_record(uint32_t id, const bytes &like, size_t prefix) {
  bytes r(102);
  for (size_t i = 0; i < r.size(); i++) r[i] = uint8_t(0x41 + (id * 31 + i * 7) % 0x3D);
  std::copy_n(like.begin(), std::min(prefix, like.size()), r.begin());
  put_u32le(&r[97], id);
  r[101] = 0xA7;
  return r;
}

constexpr long rec = 102;

// The first bytes of a record, to say what was found.
std::string hex(const bytes &b, size_t n) {
  std::string s;
  char x[4];
  for (size_t i = 0; i < n && i < b.size(); i++) {
    std::snprintf(x, sizeof x, " %02x", b[i]);
    s += x;
  }
  return s;
}

// One sequence on a tree of its own: the model of what each output must hold, and the play.
struct sequence {
  scratch_dir dir;
  sample_tree tree;
  std::mt19937_64 rng;
  struct tm today;
  std::ostringstream log;
  bool verbose = false;
  int runs = 0, fired = 0;
  std::string sanitized; // the first report of a sanitizer in a run's standard error

  const std::string old_text = "an old line\r\n";
  std::vector<caller_out> callers;
  std::map<bytes, size_t> caller_of;         // a caller's history record: its index
  std::map<std::string, size_t> caller_line; // a caller's text line: its index
  std::vector<bool> dropped;                 // the mailer packed its record away
  std::vector<bool> line_sure;               // every run since it came had /textfile
  std::vector<bool> lastcall_sure;           // and /lastcall, and the mailer left LASTCALL.QM alone
  size_t committed = 0;                      // callers before the last run that ended with 0
  std::vector<bytes> mailer;                 // the mailer's records, in the file's order
  std::set<bytes> mailer_gone;               // its records that it dropped or rewrote
  uint32_t next_id = 1;
  bytes lastcall_head, lastcall_tail; // LASTCALL.QM as the mailer last wrote it
  std::set<bytes> lastcall_heads;     // every record it ever wrote there
  std::vector<std::string> others;    // another node's lines
  long settled = 0;                   // history length when no hand-over was pending

  explicit sequence(uint64_t seed) : rng(seed ^ 0x9E3779B97F4A7C15ull) {
    today = local_time(time(nullptr));
    tree = make_tree(dir.path(), {});
  }

  std::string history() const { return tree.qm_dir + "/INBOUND.HIS"; }
  std::string lastcall_qm() const { return tree.qm_dir + "/LASTCALL.QM"; }
  std::string text() const { return dir / "CALLERS.TXT"; }
  std::string journal() const { return tree.ra_dir + "/QUORBINE.JNL"; }
  bool pending() const { return !read_file(journal()).empty(); }

  void note(const std::string &s) {
    log << s << "\n";
    if (verbose) std::printf("%s\n", s.c_str());
  }

  void add_callers(int n) {
    bytes bbs = read_file(tree.ra_dir + "/LASTCALL.BBS");
    for (int i = 0; i < n; i++) {
      size_t index = callers.size();
      callers.push_back(make_caller(rng, index, today));
      caller_of[callers.back().history] = index;
      caller_line[callers.back().line] = index;
      dropped.push_back(false);
      line_sure.push_back(true);
      lastcall_sure.push_back(true);
      bbs = concat(bbs, lastcall_record(callers.back().spec));
    }
    write_file(tree.ra_dir + "/LASTCALL.BBS", bbs);
  }

  void mailer_writes_lastcall() {
    lastcall_head = mailer_record(next_id++, {}, 0);
    lastcall_head.resize(84);
    lastcall_tail.assign(116, 0);
    for (auto &b : lastcall_tail) b = uint8_t(rng());
    lastcall_heads.insert(lastcall_head);
    lastcall_sure.assign(lastcall_sure.size(), false);
    write_file(lastcall_qm(), concat(lastcall_head, lastcall_tail));
  }

  void settle() {
    if (!pending()) settled = long(read_file(history()).size());
  }

  // The mailer's and the other node's writes of a round.
  void others_write(const round_plan &p) {
    for (int i = 0; i < p.mailer_appends; i++) {
      bytes r = mailer_record(next_id++, callers.back().history, p.like);
      mailer.push_back(r);
      write_file(history(), concat(read_file(history()), r));
    }
    settle();
    if (p.rewrite >= 0 && !mailer.empty()) {
      size_t which = size_t(p.rewrite) % mailer.size();
      bytes h = read_file(history());
      auto at = std::search(h.begin(), h.end(), mailer[which].begin(), mailer[which].end());
      if (at != h.end()) { // else it is only in the journal, noted behind a cut piece
        bytes r = mailer_record(next_id++, mailer[which], 20);
        std::copy(r.begin(), r.end(), at);
        mailer_gone.insert(mailer[which]);
        mailer[which] = r;
        write_file(history(), h);
      } else {
        note("  (the mailer's record #" + std::to_string(which) + " is not in its history)");
      }
    }
    if (p.pack) {
      // The oldest whole records that were there before any hand-over now pending.
      bytes h = read_file(history());
      long drop = 0;
      while (drop < p.pack && (drop + 1) * rec <= settled) {
        bytes r(h.begin() + drop * rec, h.begin() + (drop + 1) * rec);
        if (auto c = caller_of.find(r); c != caller_of.end()) {
          dropped[c->second] = true;
        } else if (auto m = std::find(mailer.begin(), mailer.end(), r); m != mailer.end()) {
          mailer_gone.insert(*m);
          mailer.erase(m);
        } else {
          break; // not a whole record: the check will say so
        }
        drop++;
      }
      write_file(history(), bytes(h.begin() + drop * rec, h.end()));
      settled -= drop * rec;
    }
    if (p.mailer_lastcall) mailer_writes_lastcall();
    if (p.other_line) {
      std::string line = callers.back().line.substr(0, 13 * (rng() % 3)) + "another node's line " +
                         std::to_string(next_id++) + "\r\n";
      others.push_back(line);
      write_text(text(), to_string(read_file(text())) + line);
    }
  }

  run_result run(const round_plan &p) {
    // A replay keeps the tree as each run found it, for a look at the files.
    if (const char *keep = std::getenv("QUORBINE_CRASH_KEEP"); keep && *keep && verbose)
      std::filesystem::copy(dir.path(), std::string(keep) + "/run-" + std::to_string(runs + 1),
                            std::filesystem::copy_options::recursive);
    std::vector<std::string> args;
    if (p.lastcall) args.push_back("/lastcall");
    if (p.textfile) args.push_back("/textfile=CALLERS.TXT");
    std::map<std::string, std::string> env = {{"RA", tree.ra_dir}, {"QM", tree.qm_dir}};
    if (!p.fault.empty()) env["QUORBINE_FAULT"] = p.fault;
    env["QUORBINE_FAULT_SEED"] = std::to_string(p.cut);
    long limit = p.limit ? long(read_file(history()).size()) + p.limit : 0;
    run_result r = run_program(QUORBINE_FAULTS_EXE, args, dir.path(), env, limit);
    runs++;
    if (fault_fired(r)) fired++;
    if (sanitized.empty() && (r.err.find("Sanitizer") != std::string::npos ||
                              r.err.find("runtime error:") != std::string::npos))
      sanitized = r.err; // a sanitizer build's report
    for (size_t i = committed; i < callers.size(); i++) {
      if (!p.textfile) line_sure[i] = false;
      if (!p.lastcall) lastcall_sure[i] = false;
    }
    if (r.code == 0) committed = callers.size();
    return r;
  }

  // What the outputs must hold, by bytes: whole records and lines of the callers and of the
  // others, each once, in order, around the old bytes. A caller handed over for sure (a run
  // ended with 0 after it came) is there once; one that may be under way at most once; one
  // whose record the mailer dropped not at all. At the end the newest caller is the last-call
  // record.
  std::string check(bool final) const {
    std::ostringstream bad;
    bytes h = read_file(history());
    if (h.size() % rec) bad << "history of " << h.size() << " bytes, not whole records\n";
    std::vector<int> seen(callers.size(), 0), lines(callers.size(), 0);
    long last = -1;
    size_t next = 0;
    for (size_t at = 0; at + rec <= h.size(); at += rec) {
      bytes r(h.begin() + long(at), h.begin() + long(at + rec));
      if (auto c = caller_of.find(r); c != caller_of.end()) {
        if (long(c->second) <= last)
          bad << "history at " << at << ": caller " << c->second << " after caller " << last
              << "\n";
        last = long(c->second);
        seen[c->second]++;
      } else if (next < mailer.size() && r == mailer[next]) {
        next++;
      } else if (std::find(mailer.begin(), mailer.end(), r) != mailer.end()) {
        bad << "history at " << at << ": a record of the mailer's out of place or twice\n";
      } else if (mailer_gone.count(r)) {
        bad << "history at " << at << ": a record that the mailer dropped or rewrote is back\n";
      } else {
        bad << "history at " << at << ": bytes of nobody's record:" << hex(r, 24) << "\n";
      }
    }
    if (next != mailer.size())
      bad << "history: " << mailer.size() - next << " of the mailer's records missing\n";

    std::string t = to_string(read_file(text()));
    size_t other = 0;
    if (t.compare(0, old_text.size(), old_text) != 0) bad << "text file: old line changed\n";
    last = -1;
    for (size_t at = old_text.size(); at < t.size();) {
      size_t end = t.find("\r\n", at);
      if (end == std::string::npos) {
        bad << "text file at " << at << ": a cut line\n";
        break;
      }
      std::string line = t.substr(at, end + 2 - at);
      if (auto c = caller_line.find(line); c != caller_line.end()) {
        if (long(c->second) <= last)
          bad << "text file at " << at << ": caller " << c->second << " after " << last << "\n";
        last = long(c->second);
        lines[c->second]++;
      } else if (other < others.size() && line == others[other]) {
        other++;
      } else {
        bad << "text file at " << at << ": a line of nobody's, or out of place: " << line;
      }
      at = end + 2;
    }
    if (other != others.size()) bad << "text file: another node's line missing\n";

    for (size_t i = 0; i < callers.size(); i++) {
      bool sure = i < committed;
      int want = dropped[i] ? 0 : sure ? 1 : -1; // -1: at most once
      if ((want >= 0 && seen[i] != want) || seen[i] > 1)
        bad << "caller " << i << ": " << seen[i] << " history records, "
            << (want >= 0 ? std::to_string(want) : std::string("at most 1")) << " expected\n";
      int want_line = sure && line_sure[i] ? 1 : -1;
      if ((want_line >= 0 && lines[i] != want_line) || lines[i] > 1)
        bad << "caller " << i << ": " << lines[i] << " text lines\n";
    }

    bytes l = read_file(lastcall_qm());
    bytes head(l.begin(), l.begin() + long(std::min<size_t>(84, l.size())));
    if (l.size() != 84 + lastcall_tail.size() ||
        !std::equal(lastcall_tail.begin(), lastcall_tail.end(), l.begin() + 84))
      bad << "LASTCALL.QM: the mailer's bytes behind the record changed (" << l.size()
          << " bytes)\n";
    // The newest caller handed over for sure, or one after it, when nothing else may have
    // written there since; else any record that somebody wrote there.
    size_t from = committed > 0 && lastcall_sure[committed - 1] ? committed - 1 : 0;
    bool known = from == 0 && lastcall_heads.count(head) > 0;
    for (size_t i = from; i < callers.size(); i++) known = known || callers[i].lastcall == head;
    if (final && head != callers.back().lastcall)
      bad << "LASTCALL.QM: not the newest caller's record\n";
    else if (!known)
      bad << "LASTCALL.QM: nobody's record:" << hex(head, 84) << "\n";
    return bad.str();
  }

  // Plays the rounds; gives what went wrong, empty when nothing did.
  std::string play(const std::vector<round_plan> &plan) {
    write_file(history(), {});
    for (int i = 0; i < 2; i++) mailer.push_back(mailer_record(next_id++, {}, 0));
    write_file(history(), concat(mailer[0], mailer[1]));
    mailer_writes_lastcall();
    write_text(text(), old_text);
    // A first caller and a clean run, so that the stamp knows whom it took.
    add_callers(1);
    round_plan first;
    run_result r = run(first);
    if (r.code != 0) return "the first run ended with " + std::to_string(r.code) + ":\n" + r.out;
    for (size_t i = 0; i < plan.size(); i++) {
      const round_plan &p = plan[i];
      bool last = i + 1 == plan.size();
      note("round " + std::to_string(i + 1) + ": " + describe(p));
      add_callers(p.callers);
      others_write(p);
      r = run(p);
      std::string fault = r.err.substr(0, r.err.find('\n'));
      note("  exit " + std::to_string(r.code) + (fault_fired(r) ? ", " + fault : ""));
      if (verbose) std::printf("%s", r.out.c_str());
      if (!sanitized.empty() ||
          (r.code != 0 && r.code != 1 && r.code != 3 && r.code != killed_code))
        return "round " + std::to_string(i + 1) + ": exit code " + std::to_string(r.code) + "\n" +
               r.out + r.err;
      if (r.code == 0 && pending())
        return "round " + std::to_string(i + 1) + ": exit 0 with a hand-over left in the journal";
      if (last && r.code != 0)
        return "the clean run ended with " + std::to_string(r.code) + ":\n" + r.out;
      settle();
      if (pending()) continue;
      if (local_time(time(nullptr)).tm_mday != today.tm_mday) return ""; // past midnight
      if (std::string bad = check(last); !bad.empty())
        return "after round " + std::to_string(i + 1) + ":\n" + bad;
    }
    r = run(round_plan{});
    if (!sanitized.empty()) return "a sanitizer reported:\n" + sanitized;
    if (r.out != nothing_new) return "a run after the clean one found something:\n" + r.out;
    return "";
  }
};

uint64_t env_number(const char *name, uint64_t otherwise) {
  const char *v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : otherwise;
}

// The rounds of a failing plan that it still fails without, and faults it fails without.
std::vector<round_plan> shrink(uint64_t seed, std::vector<round_plan> plan) {
  auto fails = [&](const std::vector<round_plan> &p) { return !sequence(seed).play(p).empty(); };
  for (size_t i = 0; i + 1 < plan.size();) {
    std::vector<round_plan> fewer = plan;
    fewer.erase(fewer.begin() + long(i));
    if (fails(fewer))
      plan = fewer;
    else
      i++;
  }
  for (size_t i = 0; i + 1 < plan.size(); i++) {
    std::vector<round_plan> calmer = plan;
    calmer[i].fault.clear(); // a power cut's seed then counts for nothing
    calmer[i].limit = 0;
    if (fails(calmer)) plan = calmer;
  }
  return plan;
}

} // namespace

// Sequences from QUORBINE_CRASH_FIRST on for QUORBINE_CRASH_SECONDS (3), at most
// QUORBINE_CRASH_COUNT of them (0 for no limit), or the one of QUORBINE_CRASH_SEED, told round
// by round. A failing sequence is reported with its seed, the fewest rounds that still fail,
// and what the check found; QUORBINE_CRASH_MAX_FAILED of them (10) end the test.
TEST(CrashModel, SeededSequencesOfHandOvers) {
  using clock = std::chrono::steady_clock;
  uint64_t only = env_number("QUORBINE_CRASH_SEED", 0);
  uint64_t first = only ? only : env_number("QUORBINE_CRASH_FIRST", 1);
  double seconds = double(env_number("QUORBINE_CRASH_SECONDS", 3));
  int count = int(env_number("QUORBINE_CRASH_COUNT", 200));
  int max_failed = int(env_number("QUORBINE_CRASH_MAX_FAILED", 10));
  auto start = clock::now();
  int played = 0, runs = 0, fired = 0, failed = 0;
  for (uint64_t seed = first;; seed++) {
    std::vector<round_plan> plan = make_plan(seed);
    std::string bad;
    {
      sequence s(seed);
      s.verbose = only != 0;
      bad = s.play(plan);
      runs += s.runs;
      fired += s.fired;
    }
    played++;
    if (!bad.empty()) {
      failed++;
      std::vector<round_plan> least = shrink(seed, plan);
      sequence again(seed);
      std::string why = again.play(least);
      ADD_FAILURE() << "crash model seed " << seed << " (replay: QUORBINE_CRASH_SEED=" << seed
                    << ")\n"
                    << bad << "fewest rounds that fail:\n"
                    << describe(least) << "which play as:\n"
                    << again.log.str() << (why.empty() ? "(passes when played alone)\n" : why);
    }
    if (only || failed >= max_failed || played == count) break;
    if (std::chrono::duration<double>(clock::now() - start).count() >= seconds) break;
  }
  double took = std::chrono::duration<double>(clock::now() - start).count();
  std::printf("crash model: %d sequences from seed %llu, %d runs, %d faults fired, %d failed, "
              "%.1f s\n",
              played, (unsigned long long)first, runs, fired, failed, took);
  EXPECT_GT(fired, 0);
}

#endif
