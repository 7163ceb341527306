// Power loss, end to end: what a hand-over forces onto the disk and in which order, forcings
// that fail, and power cuts at every host call of a run.
#include "handover.h"

#include <algorithm>
#include <filesystem>
#include <set>

// Power cuts on the tree of Once, whose history a run may also make.
struct Power : Once {
  // The caller handed over once on top of what the history held before and the others' old
  // bytes.
  void expect_once_on(const bytes &before, const std::string &what) const {
    EXPECT_EQ(read_file(qm("INBOUND.HIS")), concat(before, expected_history(0))) << what;
    EXPECT_EQ(read_file(qm("LASTCALL.QM")),
              concat(expected_lastcall(), bytes(old_lastcall.begin() + 84, old_lastcall.end())))
        << what;
    EXPECT_EQ(to_string(read_file(dir / "CALLERS.TXT")), old_text + text_line()) << what;
  }
};

// A run that finds nothing new forces nothing, so that it stays as cheap as it was.
TEST_F(Power, NothingNewForcesNothing) {
  ASSERT_EQ(run(all_outputs).code, 0);
  run_result r = run(all_outputs, {{"QUORBINE_FAULT", "sync:1:kill"}}, 0, QUORBINE_FAULTS_EXE);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, nothing_new);
  EXPECT_FALSE(fault_fired(r)) << r.err;
}

// A hand-over on a tree without journal and stamp forces, in this order: the intent record
// and the journal's new entry, the places of the history's and the text file's pieces, each
// output, the stamp with its date and its new entry. Killed
// at each, the next run completes the hand-over once; a forcing that fails is a failed write
// of that file, which the next run completes too.
TEST_F(Power, ForcesEachFileInItsOrder) {
  struct {
    std::string report; // the failure's line, as a failed write of that file reports it
    bool pending;       // its failure leaves the hand-over to the next run
  } order[] = {{"Error writing '" + ra_name("QUORBINE.JNL"), false},
               {"Error writing '" + ra_name("QUORBINE.JNL"), false},
               {"Error writing '" + qm("INBOUND.HIS"), false}, // its place, put back
               {"Error writing 'CALLERS.TXT", false},
               {"Error writing '" + qm("INBOUND.HIS"), true},
               {"Error writing '" + qm("LASTCALL.QM"), true},
               {"Error writing 'CALLERS.TXT", true},
               {"Unable to create '" + ra_name("QUORBINE.TIM"), true},
               {"Unable to create '" + ra_name("QUORBINE.TIM"), true}};
  int n = 0;
  for (const auto &c : order) {
    std::string at = "sync:" + std::to_string(++n);
    start_over();
    run_result r = run(all_outputs, {{"QUORBINE_FAULT", at + ":kill"}}, 0, QUORBINE_FAULTS_EXE);
    EXPECT_EQ(r.code, killed_code) << at << "\n" << r.err;
    EXPECT_EQ(run(all_outputs).code, 0) << at;
    expect_once(at + ":kill");

    start_over();
    r = run(all_outputs, {{"QUORBINE_FAULT", at + ":5"}}, 0, QUORBINE_FAULTS_EXE);
    EXPECT_EQ(r.code, 1) << at << "\n" << r.out;
    EXPECT_NE(r.out.find(c.report + "' : "), std::string::npos) << at << "\n" << r.out;
    EXPECT_EQ(!read_file(journal()).empty(), c.pending) << at << "\n" << r.out;
    if (!c.pending) expect_untouched(at + ":5");
    run_result next = run(all_outputs);
    EXPECT_EQ(next.code, 0) << at << "\n" << next.out;
    expect_once(at + ":5");
    EXPECT_EQ(run(all_outputs).out, nothing_new) << at;
  }
  start_over();
  run_result past =
      run(all_outputs, {{"QUORBINE_FAULT", "sync:" + std::to_string(n + 1) + ":kill"}}, 0,
          QUORBINE_FAULTS_EXE);
  EXPECT_EQ(past.code, 0) << past.err;
  EXPECT_FALSE(fault_fired(past)) << "more forcings than " << n;
}

// The power cut itself: a write that was not forced is lost, kept or cut short, and a file
// made since its directory was forced may be gone, as the seed decides; what was forced
// stays. Cut at the history's forcing, the journal holds the intent record and the history
// the piece's whole place, zeros where its bytes were lost, whatever the seed.
TEST_F(Power, LosesWhatWasNotForced) {
  for (bool made : {false, true}) {
    std::set<std::string> seen;
    for (int seed = 1; seed <= 24; seed++) {
      start_over();
      if (made) std::remove(qm("INBOUND.HIS").c_str());
      run_result r =
          run(all_outputs,
              {{"QUORBINE_FAULT", "sync:5:power"}, {"QUORBINE_FAULT_SEED", std::to_string(seed)}},
              0, QUORBINE_FAULTS_EXE);
      ASSERT_EQ(r.code, killed_code) << r.err;
      ASSERT_NE(r.err.find("quorbine-faults: sync 5 power"), std::string::npos) << r.err;
      EXPECT_FALSE(read_file(journal()).empty()) << seed;
      bytes before = made ? bytes() : old_history;
      if (!std::filesystem::exists(qm("INBOUND.HIS"))) {
        seen.insert("gone");
      } else {
        bytes h = read_file(qm("INBOUND.HIS"));
        bytes whole = concat(before, expected_history(0)), place = concat(before, bytes(102, 0));
        seen.insert(h == place ? "lost" : h == whole ? "kept" : "cut");
        bool ours = h.size() == whole.size() && std::equal(before.begin(), before.end(), h.begin());
        for (size_t i = before.size(); ours && i < h.size(); i++)
          ours = h[i] == 0 || h[i] == whole[i];
        EXPECT_TRUE(ours) << seed << ": " << h.size() << " bytes";
      }
      run_result next = run(all_outputs);
      EXPECT_EQ(next.code, 0) << seed << "\n" << next.out;
      expect_once_on(before, "power cut, seed " + std::to_string(seed));
    }
    std::set<std::string> all = {"lost", "kept", "cut"};
    if (made) all.insert("gone");
    EXPECT_EQ(seen, all) << (made ? "a history made by the run" : "a history that was there");
  }
}

// A power cut at any host call of a hand-over, or once it has ended, leaves the next run to
// hand the caller over exactly once: two choices of what it loses at each call, eight at the
// commit's last calls and sixteen after the end, where the stamp and the journal's emptying are at
// stake together, also on a history that the run makes, whose name must reach the disk before
// the journal is emptied.
TEST_F(Power, AtEveryHostCall) {
  auto cut = [&](int n, int seed, bool made) {
    std::string fault = n ? "any:" + std::to_string(n) + ":power" : "exit:1:power";
    std::string what = fault + ", seed " + std::to_string(seed) + (made ? ", history made" : "");
    start_over();
    if (made) std::remove(qm("INBOUND.HIS").c_str());
    bytes before = made ? bytes() : old_history;
    run_result r =
        run(all_outputs, {{"QUORBINE_FAULT", fault}, {"QUORBINE_FAULT_SEED", std::to_string(seed)}},
            0, QUORBINE_FAULTS_EXE);
    if (!fault_fired(r)) {
      EXPECT_EQ(r.code, 0) << what;
      expect_once_on(before, what + ": past the last call");
      return false;
    }
    EXPECT_EQ(r.code, killed_code) << what << "\n" << r.out;
    run_result next = run(all_outputs);
    EXPECT_EQ(next.code, 0) << what << "\n" << next.out;
    expect_once_on(before, what);
    EXPECT_TRUE(read_file(journal()).empty()) << what;
    EXPECT_EQ(run(all_outputs).out, nothing_new) << what;
    return true;
  };
  int cuts = 0;
  while (cut(cuts + 1, 1, false) && cut(cuts + 1, 2, false)) cuts++;
  for (int n = std::max(1, cuts - 5); n <= cuts; n++)
    for (int seed = 3; seed <= 10; seed++) cut(n, seed, false);
  int made_cuts = cuts + 8; // a made history takes a few calls more or less
  while (made_cuts > 0 && !cut(made_cuts, 1, true)) made_cuts--;
  for (int n = std::max(1, made_cuts - 5); n <= made_cuts; n++)
    for (int seed = 2; seed <= 9; seed++) cut(n, seed, true);
  for (bool made : {false, true})
    for (int seed = 1; seed <= 16; seed++) EXPECT_TRUE(cut(0, seed, made));
  std::printf("power cut at %d host calls, %d with the history made\n", cuts, made_cuts);
  EXPECT_GT(cuts, 20);
}
