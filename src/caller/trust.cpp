// Who may write what a run reads to decide where it writes.
#include "caller/trust.h"

#include "dos/dos.h"
#include "dos/dos_rules.h"
#include "support/fileio.h"

#include <algorithm>
#include <cstdio>

// Lists the files and directories that steer a run's output and words a refusal for those that the
// wrong users may write. trust_subjects collects the names, trust_refusals looks up owner, group
// and mode of each, and trust_writers judges these numbers without touching a file. An empty
// result of trust_refusals means that it found nothing to refuse.
bool trust_writers(uint32_t owner, uint32_t group, uint32_t mode, int64_t user) {
  if (user < 0) return true;                   // the host keeps no owners and bits
  if (user != 0 && owner == user) return true; // the owner's own run
  bool others = (mode & 0002) || ((mode & 0020) && group != 0);
  return (owner == user || owner == 0) && !others;
}

std::vector<std::string> trust_subjects(const std::vector<sysfile_try> &ra_tried,
                                        const std::vector<sysfile_try> &qm_tried,
                                        const run_paths &paths, file_system &fs) {
  std::vector<std::string> out;
  for (const auto *tried : {&ra_tried, &qm_tried})
    if (!tried->empty() && tried->back().error == dos_error::none) {
      // The last name tried is the one that was read if it carries no error; a reader that failed
      // or tried nothing adds no subject.
      out.push_back(tried->back().path);
      std::string dir = dos_parent(tried->back().path);
      // A bare file name has no parent part, so its directory is the current one.
      out.push_back(dir.empty() ? "." : dir);
    }
  // The BBS directory, unless it holds CONFIG.RA (as the run names it: with its separator).
  std::string bbs = dos_trimmed(paths.bbs_dir);
  if (!bbs.empty() && std::find(out.begin(), out.end(), bbs) == out.end()) out.push_back(bbs);
  if (!paths.journal.empty() && fs.name_facts(paths.journal.c_str())) out.push_back(paths.journal);
  return out;
}

std::vector<std::string> trust_refusals(const std::vector<std::string> &subjects, file_system &fs) {
  std::vector<std::string> out;
  int64_t user = dos_run_user();
  for (const std::string &s : subjects) {
    file_result<dos_facts> f = fs.name_facts(s.c_str());
    if (!f || trust_writers(f.value.owner, f.value.group, f.value.mode, user)) continue;
    // Four octal digits at least, so 0664 prints as 0664; snprintf cuts anything beyond seven.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(f.value.mode));
    std::string runner = user == 0 ? "root" : "user " + std::to_string(user) + " and root";
    out.push_back("Unable to trust '" + s + "' : it belongs to user " +
                  std::to_string(f.value.owner) + " with mode " + mode + ", so others than " +
                  runner + " may choose where this run writes; run quorbine as the user who " +
                  "owns the BBS's files (User= in its unit)");
  }
  return out;
}
