// quorbine-inspect: shows what the BBS's and the mailer's files hold, as text or JSON lines.
#include "inspect/inspect.h"

#include "base/ascii.h"
#include "base/env.h"
#include "dos/dos.h"
#include "inspect/check.h"
#include "inspect/node_file.h"
#include "inspect/show.h"
#include "records/records.h"
#include "support/errors.h"
#include "support/fileio.h"
#include "sysfiles/sysfiles.h"
#include "version.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

// Slash, backslash and colon all end a directory part, so both host and DOS spellings work:
// "C:\RA\config.ra" gives "CONFIG.RA". A path that ends in a separator gives an empty name, which
// type_of_name matches to nothing.
static std::string upper_base(const std::string &path) {
  size_t slash = path.find_last_of("/\\:");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char &c : base) c = ascii_upper(c);
  return base;
}

// "PREFIX<n>SUFFIX" with n a decimal number, perhaps negative.
static bool numbered(const std::string &name, const char *prefix, const char *suffix) {
  // The length test comes first because the rest leans on it: there must be at least one character
  // between prefix and suffix, the two must not overlap, and name.size() - s must not wrap below
  // zero. "INB.HIS" has 7 characters, 3 + 4, and is refused here.
  size_t p = std::strlen(prefix), s = std::strlen(suffix);
  if (name.size() <= p + s || name.compare(0, p, prefix) != 0 ||
      name.compare(name.size() - s, s, suffix) != 0)
    return false;
  // The length test above leaves at least one character, so n[0] exists. "INB-1.HIS" leaves "-1",
  // then "1", and passes; "INB-.HIS" leaves nothing once the sign is gone and is refused.
  std::string n = name.substr(p, name.size() - p - s);
  if (n[0] == '-') n.erase(0, 1);
  if (n.empty()) return false;
  // The cast matters because isdigit is undefined for negative values, which a plain char holds
  // for bytes above 127 where char is signed.
  for (char c : n)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Compares the whole base name, so "CONFIG.RA.BAK" stays unknown. INBOUND.HIS and LASTCALL.QM need
// tests of their own: they share the prefixes of the numbered names, but "OUND" and "ALL" are not
// digits and numbered() refuses them.
file_type type_of_name(const std::string &path) {
  std::string b = upper_base(path);
  if (b == "LASTCALL.BBS") return file_type::lastcall_bbs;
  if (b == "CONFIG.RA") return file_type::config_ra;
  if (b == "SETUP.QM") return file_type::setup_qm;
  if (b == "INBOUND.HIS" || numbered(b, "INB", ".HIS")) return file_type::history;
  if (b == "LASTCALL.QM" || numbered(b, "LASTC", ".QM")) return file_type::lastcall_qm;
  if (b == "QUORBINE.JNL") return file_type::journal;
  if (b == "QUORBINE.TIM") return file_type::stamp;
  return file_type::unknown;
}

// The position of a word is the numeric value of its file_type, as type_of_word casts the index.
// The order must follow the enum, and a new type needs its word here as well as a higher loop
// bound there.
static const char *const type_words[] = {"",        "lastcall-bbs", "config-ra", "setup-qm",
                                         "history", "lastcall-qm",  "journal",   "stamp"};

// Matches exactly, in lower case, unlike the file names. The search starts at 1, so slot 0 is not
// a word that can be given; inspect_main reports unknown as an error.
file_type type_of_word(const std::string &word) {
  for (int i = 1; i < 8; i++)
    if (word == type_words[i]) return file_type(i);
  return file_type::unknown;
}

namespace {

std::string short_note(size_t image_size) {
  return "shorter than the " + std::to_string(image_size) + " bytes read; zeros after its end";
}

// A single-record file: its size in the object, and a header line in the text.
void header(record_out &o, size_t size) {
  // Sets o.text afresh rather than adding to it, so this has to run before any field is put in the
  // record. The views that print fields move the text into head afterwards and clear it.
  o.meta("bytes", std::to_string(size));
  o.text = host_shown(o.file) + ": " + o.type + ", " + std::to_string(size) + " bytes";
}

// Shows a file of fixed records, record by record, reading it in pieces: in text a header
// line and a line per record, in JSON an object per record and one for bytes left over.
bool show_records(const std::string &path, size_t width, const char *type, bool json, FILE *out,
                  void (*one)(record_out &, const uint8_t *)) {
  // owner must stay in scope as long as h is used, since h is only the number of the handle it
  // holds.
  file_handle owner = open_shown(path);
  if (!owner.ok()) return false;
  int16_t h = owner.get();
  // Seeking to the end gives the size, and the second seek puts the position back at the first
  // record. s carries the error of whichever seek failed.
  file_result<int64_t> end = file_seek(h, 0, 2);
  file_status s = end;
  if (s) s = file_seek(h, 0, 0);
  if (!s) return read_failed(path, s.error);
  int64_t size = end.value;
  record_out o(json, out, path, type);
  // Whole records and the remainder: with a width of 100, a file of 250 bytes has 2 records and 50
  // bytes left over. An empty file has neither, skips the loop and counts as shown.
  long records = long(size / int64_t(width));
  long left = long(size % int64_t(width));
  o.text = host_shown(path) + ": " + type + ", " + std::to_string(size) + " bytes, " +
           plural(records, "record") + " of " + std::to_string(width) + " bytes";
  if (left) o.text += ", " + std::to_string(left) + " bytes left over (not a whole record)";
  // The heading goes out before any record is read, so a read that fails later leaves the heading
  // and the records already shown in the output.
  o.emit_text();
  // Whole records in blocks of up to 256 at a time.
  std::vector<uint8_t> block(width * 256);
  // done moves on by whole blocks, and a short read ends the function, so done counts exactly the
  // records shown.
  for (long done = 0; done < records;) {
    // With 600 records the blocks are 256, 256 and 88.
    long want = records - done < 256 ? records - done : 256;
    // The count is cut to 16 bits, so a full block must stay under 65536 bytes: width may be at
    // most 255, as 256 * 256 would become 0. A wider record needs a smaller block.
    file_result<size_t> got = file_read(h, block.data(), uint16_t(size_t(want) * width));
    if (!got) return read_failed(path, got.error);
    // A file cut while it was read, where a read came back short.
    if (got.value < size_t(want) * width) return read_failed(path, dos_error::general_failure);
    for (long i = 0; i < want; i++) {
      // Numbers start at 1 and run on across blocks: the first record of the second block is 256 +
      // 0 + 1 = 257.
      o.num("record", done + i + 1);
      // Assigning the text starts the line anew for this record; the callback then adds its fields
      // to the same object before it is emitted.
      o.text = "#" + std::to_string(done + i + 1);
      one(o, block.data() + size_t(i) * width);
      o.emit();
    }
    done += want;
  }
  // In text the heading has already named the leftover bytes, so only JSON needs this closing
  // object.
  if (left && json) {
    o.meta("left_over", std::to_string(left));
    o.emit();
  }
  return true;
}

// A negative size from read_start means failure and ends the view. Otherwise the fields are
// decoded only from a complete record.
bool show_lastcall_qm(const std::string &path, bool json, FILE *out) {
  uint8_t d[QM_LASTCALL_SIZE];
  int64_t size = read_start(path, d, sizeof d);
  if (size < 0) return false;
  record_out o(json, out, path, "lastcall-qm");
  header(o, size_t(size));
  // A short file is reported but still counts as shown, so it does not turn the exit code to 1.
  // Returning here keeps lastcall_qm_fields from decoding bytes the file did not fill.
  if (size < int64_t(QM_LASTCALL_SIZE)) {
    o.meta("complete", "false");
    o.text += ", shorter than its record of " + std::to_string(QM_LASTCALL_SIZE) + " bytes";
    o.emit("");
    return true;
  }
  // The heading is set aside so that the fields start on an empty text. It is then printed on a
  // line of its own, and in JSON not at all.
  std::string head = o.text;
  o.text.clear();
  lastcall_qm_fields(o, d);
  if (!json) std::fprintf(out, "%s\n", head.c_str());
  o.emit();
  return true;
}

// Pads to eight digits, so stored and computed checksums line up: 0x1A2B becomes "0x00001A2B".
// That takes 10 characters and the terminator, within the 16 of b.
std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// name is the file the verdict speaks of, giving for example "refused: CONFIG.RA : " and then the
// reason.
std::string verdict_text(sysfile_verdict v, const char *name) {
  if (v == sysfile_verdict::accepted) return "accepted";
  return std::string("refused: ") + name + " : " + sysfile_verdict_text(v);
}

bool show_config_ra(const std::string &path, bool json, FILE *out) {
  auto image = std::make_unique<ra_config>();
  int64_t size = read_start(path, image->bytes, RA_CONFIG_SIZE);
  if (size < 0) return false;
  record_out o(json, out, path, "config-ra");
  header(o, size_t(size));
  std::string head = o.text;
  o.text.clear();
  char rev[16];
  std::snprintf(rev, sizeof rev, "0x%04X", ra_revision(*image));
  o.str("revision", rev, "revision");
  o.str("system_directory", ra_sys_path(*image), "system directory");
  // A short file is noted, not turned away: its fields are still shown, and the verdict below says
  // whether it is accepted.
  if (size < int64_t(RA_CONFIG_SIZE)) o.str("short", short_note(RA_CONFIG_SIZE), "(short file)");
  // The check gets the size beside the image, because an image of fixed length cannot tell how
  // much of it came from the file.
  o.str("verdict", verdict_text(ra_config_check(*image, size_t(size)), "CONFIG.RA"), "");
  o.next_line(head, true);
  // JSON gets one object for the file, emitted after the last field has been added.
  if (json) o.emit();
  return true;
}

bool show_setup_qm(const std::string &path, bool json, FILE *out) {
  auto image = std::make_unique<qm_ctl>();
  int64_t size = read_start(path, image->bytes, QM_CTL_SIZE);
  if (size < 0) return false;
  record_out o(json, out, path, "setup-qm");
  header(o, size_t(size));
  std::string head = o.text;
  o.text.clear();
  char rev[16];
  std::snprintf(rev, sizeof rev, "0x%04X", qm_revision(*image));
  // The explicit length of 5 is needed: the bytes need no terminator after them, and a zero among
  // them does not cut the string.
  o.str("fingerprint", std::string(reinterpret_cast<const char *>(image->bytes), 5), "fingerprint");
  o.str("revision", rev, "revision");
  o.next_line(head, true);
  // Both checksum pairs are only displayed here, with no comparison; acceptance is decided by
  // qm_ctl_check further down, on the same image.
  o.str("data_crc", hex32(qm_data_crc(*image)), "data CRC stored");
  o.str("data_crc_computed", hex32(qm_data_crc_computed(*image)), "computed");
  o.next_line(head, false);
  o.str("file_crc", hex32(qm_file_crc(*image)), "file CRC stored");
  o.str("file_crc_computed", hex32(qm_file_crc_computed(*image)), "computed");
  o.next_line(head, false);
  o.str("system_directory", qm_sys_path(*image), "mailer directory");
  if (size < int64_t(QM_CTL_SIZE)) o.str("short", short_note(QM_CTL_SIZE), "(short file)");
  o.str("verdict", verdict_text(qm_ctl_check(*image), "SETUP.QM"), "");
  o.next_line(head, false);
  if (json) o.emit();
  return true;
}

} // namespace

// A false result makes inspect_main end with 1. Each known type returns from its case, so just the
// unknown one reaches the message below; the two record formats share show_records and differ in
// width and field callback.
bool inspect_file(const std::string &path, file_type type, bool json, FILE *out) {
  switch (type) {
  case file_type::lastcall_bbs:
    return show_records(path, RA_LASTCALL_SIZE, "lastcall-bbs", json, out, caller_fields);
  case file_type::history:
    return show_records(path, QM_INBOUND_SIZE, "history", json, out, history_fields);
  case file_type::lastcall_qm:
    return show_lastcall_qm(path, json, out);
  case file_type::config_ra:
    return show_config_ra(path, json, out);
  case file_type::setup_qm:
    return show_setup_qm(path, json, out);
  case file_type::journal:
    return show_journal(path, json, out);
  case file_type::stamp:
    return show_stamp(path, json, out);
  case file_type::unknown:
    break;
  }
  std::fprintf(stderr, "quorbine-inspect: '%s': the name does not tell the type; give --type\n",
               host_shown(path).c_str());
  return false;
}

// Built at run time because the record sizes come from the same constants the views use, which
// keeps the help in step with them.
static std::string usage_text() {
  return "usage: quorbine-inspect [--json] [--type=TYPE] FILE...\n"
         "       quorbine-inspect [--json] --check [--env NODEFILE] [SWITCH...]\n"
         "\n"
         "Shows what the BBS's and the mailer's files hold. The type comes from the file's "
         "name,\n"
         "in any letter case, or from --type, which holds for the files after it:\n"
         "  lastcall-bbs   LASTCALL.BBS, the BBS's callers (" +
         std::to_string(RA_LASTCALL_SIZE) +
         "-byte records)\n"
         "  config-ra      CONFIG.RA, the BBS's configuration\n"
         "  setup-qm       SETUP.QM, the mailer's setup, with its checksums and verdict\n"
         "  history        INBOUND.HIS or INB<n>.HIS, the mailer's inbound history (" +
         std::to_string(QM_INBOUND_SIZE) +
         "-byte records)\n"
         "  lastcall-qm    LASTCALL.QM or LASTC<n>.QM, the mailer's last caller (" +
         std::to_string(QM_LASTCALL_SIZE) +
         " bytes)\n"
         "  journal        QUORBINE.JNL, quorbine's journal: empty, or the hand-over under way\n"
         "  stamp          QUORBINE.TIM, quorbine's stamp: whom the last hand-over took\n"
         "\n"
         "  --check        check the setup as the next run of quorbine with these switches\n"
         "                 would find it, writing nothing; exit code 0 when that run would\n"
         "                 end with 0, 1 when it would fail\n"
         "  --env NODEFILE with --check: the variables and switches of a node file, read as\n"
         "                 quorbine@.service reads it\n"
         "  --json         one JSON object per line instead of text\n"
         "  --help         this text\n"
         "  --version      the version\n"
         "\n"
         "Exit code 0 when every file could be read and shown, 1 otherwise.\n";
}

// The node file's line of a check: the variables it sets (and those systemd drops) and the
// switches that the unit's run gets from QUORBINE_SWITCHES.
static void node_file_step(const std::string &path, const node_file &f,
                           const std::vector<std::string> &switches, bool json, FILE *out) {
  // The names are kept raw for the JSON lists, while the text built from them goes through
  // host_shown.
  std::vector<std::string> names;
  for (const auto &kv : f.vars) names.push_back(kv.first);
  std::string set, line;
  for (const std::string &n : names) set += (set.empty() ? "" : " ") + host_shown(n);
  for (const std::string &w : switches) line += (line.empty() ? "" : " ") + host_shown(w);
  // One sentence serves both outputs, for example "sets NODE; switches none" for a file that sets
  // NODE and gives no switches.
  std::string message =
      "sets " + (set.empty() ? "nothing" : set) + "; switches " + (line.empty() ? "none" : line);
  for (const std::string &n : f.ignored)
    message += "; '" + host_shown(n) + "' is no variable name, which the unit drops";
  // The record is opened with no file name; the node file's path goes in the "host" field instead.
  record_out o(json, out, "", "node-file");
  o.meta("host", json_text(path));
  o.meta("variables", json_list(names));
  o.meta("ignored", json_list(f.ignored));
  o.meta("switches", json_list(switches));
  o.meta("message", json_text(message));
  o.text = "node file: " + host_shown(path) + ": " + message;
  o.emit("");
}

// --check: the words after it are the run's switches, but for --json, --env, --help and
// --version, which no run takes and which are inspect's own there too; before it only those
// stand. --env FILE reads a node file as quorbine@.service does: its variables as the run's
// whole environment of the program's own, its QUORBINE_SWITCHES before the switches given.
static int check_main(int argc, char **argv, int at, FILE *out) {
  bool json = false;
  std::string env_file;
  bool with_env = false;
  std::vector<std::string> words;
  // Goes over all arguments, not just those after --check, so --json and --env work on either side
  // of it. The argument at position at matches no branch and drops out; the options of inspect's
  // own are tested first, so they do not end up among the run's switches.
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "--version") {
      std::fputs(a == "--help" ? usage_text().c_str() : "quorbine-inspect " QUORBINE_VERSION "\n",
                 out);
      return 0;
    }
    if (a == "--json") {
      json = true;
    } else if (a == "--env" || a.rfind("--env=", 0) == 0) {
      // The separate form needs a following argument, and this test keeps ++i below from going
      // past the last one.
      if (a == "--env" && i + 1 >= argc) {
        std::fprintf(stderr, "quorbine-inspect: --env needs a node file\n\n%s",
                     usage_text().c_str());
        return 1;
      }
      // The separate form consumes the next argument whatever it looks like; the joined one drops
      // the 6 characters of "--env=". When given twice, the last file wins.
      env_file = a == "--env" ? argv[++i] : a.substr(6);
      // A flag of its own, so that "--env=" with nothing after it is still tried as a file and not
      // taken for no --env.
      with_env = true;
    } else if (i > at) {
      words.push_back(a);
    } else if (i < at) {
      std::fprintf(stderr, "quorbine-inspect: '%s' does not go with --check\n\n%s",
                   host_shown(a).c_str(), usage_text().c_str());
      return 1;
    }
  }
  if (with_env) {
    node_file f;
    std::string why;
    // Has to come before the look-up of QUORBINE_SWITCHES, which reads the variables this call
    // sets. A failure ends here, before any step is reported.
    if (!node_file_apply(env_file, &f, &why)) {
      std::fprintf(stderr, "quorbine-inspect: cannot read the node file '%s': %s\n",
                   host_shown(env_file).c_str(), why.c_str());
      return 1;
    }
    const char *switches = env_lookup("QUORBINE_SWITCHES");
    std::vector<std::string> all = node_file_words(switches ? switches : "");
    all.insert(all.end(), words.begin(), words.end());
    words = all;
    node_file_step(env_file, f, words, json, out);
  }
  // Builds an argv for check_setup, with the program name first and a null at the end. The
  // pointers lead into the strings of words, so words must not change until the call returns. Two
  // switches make four entries, passed as a count of 3 with the switches from index 1.
  std::vector<char *> run = {argv[0]};
  for (std::string &w : words) run.push_back(w.data());
  run.push_back(nullptr);
  return check_setup(int(run.size() - 1), run.data(), 1, json, out);
}

// Looks for --check through all arguments before anything else, so it takes effect wherever it
// stands and no file is shown first. check_main also leaves before the link setting below is made,
// which is meant for the views alone.
int inspect_main(int argc, char **argv, FILE *out) {
  for (int i = 1; i < argc; i++)
    if (std::strcmp(argv[i], "--check") == 0) return check_main(argc, argv, i, out);
  // The views only read: a file is shown wherever links lead, unlike the run's (and the
  // check's) look-ups.
  dos_follow_links_of_others();
  bool json = false, any = false, ok = true;
  file_type forced = file_type::unknown;
  // Arguments act in order, so an option holds for the files after it: with "CONFIG.RA --json
  // SETUP.QM" the first is shown as text and the second as JSON. A bad option ends the run at
  // once, after the files before it were shown.
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(usage_text().c_str(), out);
      return 0;
    }
    if (a == "--version") {
      std::fputs("quorbine-inspect " QUORBINE_VERSION "\n", out);
      return 0;
    }
    if (a == "--json") {
      json = true;
    } else if (a.rfind("--type=", 0) == 0) {
      // 7 is the length of "--type=". Once set, a type stays until another replaces it; no word
      // goes back to telling the type from the name.
      forced = type_of_word(a.substr(7));
      if (forced == file_type::unknown) {
        std::fprintf(stderr, "quorbine-inspect: unknown type '%s'\n\n%s",
                     host_shown(a.substr(7)).c_str(), usage_text().c_str());
        return 1;
      }
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      // Two dashes mark an option, so a name with a single dash in front, other than -h, is taken
      // as a file.
      std::fprintf(stderr, "quorbine-inspect: unknown option '%s'\n\n%s", host_shown(a).c_str(),
                   usage_text().c_str());
      return 1;
    } else {
      any = true;
      file_type t = forced != file_type::unknown ? forced : type_of_name(a);
      // inspect_file stands left of && so that it runs even after an earlier failure; the other
      // way round, the first file that failed would keep the rest from being shown.
      ok = inspect_file(a, t, json, out) && ok;
    }
  }
  // Options without a file are a usage error: the help goes to stderr with exit code 1, whereas
  // --help writes it to out and returns 0.
  if (!any) {
    std::fputs(usage_text().c_str(), stderr);
    return 1;
  }
  return ok ? 0 : 1;
}
