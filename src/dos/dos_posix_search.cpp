// The DOS services on a POSIX host: directory searches.
#include "dos/dos_posix.h"

#include "dos/dos.h"
#include "dos/dos_search.h"

#include <algorithm>
#include <sys/stat.h>

using namespace posix_backend;

// Fills f but for its 8.3 name, which the caller gives, for the entry name at path, whose
// status is st.
static void describe(const std::string &path, const std::string &name, const struct stat &st,
                     dos_found *f) {
  int bits = path_dosattrib(path.c_str());
  uint8_t attr = bits >= 0 ? uint8_t(bits & 0x27) : (S_ISDIR(st.st_mode) ? 0 : DOS_ATTR_ARCHIVE);
  if (S_ISDIR(st.st_mode)) attr |= DOS_ATTR_DIRECTORY;
  if (is_readonly(bits, st) && !S_ISDIR(st.st_mode)) attr |= DOS_ATTR_READONLY;
  if (name[0] == '.' && name != "." && name != "..") attr |= DOS_ATTR_HIDDEN;
  f->attr = attr;
  dos_pack(moment_of(st.st_mtime), &f->date, &f->time);
  f->size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(st.st_size);
}

// Fails with 3 (path not found) when the directory is missing or not one, with 18 (no more
// files) when it is there but nothing in it matches, and with the host's error otherwise
// (an input/output error gives 31, general failure).
int32_t dos_find_first(const char *pattern, uint8_t attr_mask, uint8_t find[DOS_FIND_SIZE]) {
  size_t last = dos_last_part(pattern);
  std::string dir_part(pattern, last), name(pattern + last), dir;
  std::vector<dos_found> list;
  dos_found f;
  struct stat st;
  if (name.empty() || !dos_has_wildcards(name.c_str())) {
    // One name: its status is the look-up, in the spelling it is found in.
    dos_name whole;
    if (dos_error e = split_path(name.empty() ? dir_part.c_str() : pattern, &whole);
        e != dos_error::none)
      return dos_fail(e);
    std::string host;
    auto try_status = [&](const std::string &p) {
      return sys_stat(p.empty() ? "." : p.c_str(), &st, true) == 0 ? 0 : errno;
    };
    if (dos_error e = look_up(whole, try_status, &host); e != dos_error::none)
      return dos_fail(e == dos_error::file_not_found ? dos_error::no_more_files : e);
    if (name.empty()) // a directory, no name in it
      return dos_fail(S_ISDIR(st.st_mode) ? dos_error::no_more_files : dos_error::path_not_found);
    std::string found = last_part_of(host);
    dos_short_name(found.c_str(), f.name);
    describe(host, found, st, &f);
    if (dos_search_wanted(f, attr_mask)) list.push_back(f);
    return dos_search_start(std::move(list), find);
  }
  if (!dir_part.empty())
    if (int32_t r = dos_host_path(dir_part.c_str(), &dir); r < 0) return r;
  std::vector<std::string> names;
  if (sys_read_dir(dir.empty() ? "." : dir.c_str(), &names, false) < 0)
    return errno == ENOENT ? dos_fail(dos_error::path_not_found) : fail(errno);
  char pat[11], form[11];
  dos_fcb_form(name.c_str(), pat);
  std::sort(names.begin(), names.end());
  for (const auto &n : names) {
    dos_short_name(n.c_str(), f.name);
    dos_fcb_form(f.name, form);
    if (!dos_fcb_match(pat, form)) continue;
    std::string path = join(dir, n);
    if (sys_stat(path.c_str(), &st, true) < 0) {
      if (errno == ENOENT || errno == ELOOP) continue; // gone meanwhile, or a broken link
      return fail(errno);
    }
    describe(path, n, st, &f);
    if (dos_search_wanted(f, attr_mask)) list.push_back(f);
  }
  return dos_search_start(std::move(list), find);
}

int32_t dos_find_next(uint8_t find[DOS_FIND_SIZE]) {
  return dos_search_next(find);
}
