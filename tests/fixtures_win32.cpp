// Fixture builders on Windows: programs run as child processes, times, environment.
#include "fixtures.h"

#include <cstdlib>
#include <cstring>
#include <windows.h>

// A cross build names its files by POSIX paths; Wine's wine_get_dos_file_name gives the name
// of such a path through its drive mapping (dlls/kernel32/path.c), on Windows there is none.
std::string host_file(const std::string &path) {
  if (path.empty() || path[0] != '/') return path;
  using convert = WCHAR *(CDECL *)(LPCSTR);
  FARPROC f = GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name");
  if (!f) return path;
  WCHAR *wide = reinterpret_cast<convert>(reinterpret_cast<void (*)()>(f))(path.c_str());
  if (!wide) return path;
  char out[MAX_PATH * 4];
  // The length -1 takes the closing zero along, so n counts it and out is a C string. n is 0 when
  // the conversion fails, for instance because out is too small, and the caller gets its path back
  // as it came.
  int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, out, sizeof out, nullptr, nullptr);
  HeapFree(GetProcessHeap(), 0, wide);
  return n > 0 ? std::string(out) : path;
}

// One argument as the C runtime splits the command line again.
static std::string quoted(const std::string &a) {
  // An empty argument needs the quotes to stay an argument at all; one without blanks or quotes
  // passes as it is, backslashes included.
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  std::string q = "\"";
  size_t slashes = 0;
  for (char c : a) {
    if (c == '\\') {
      slashes++;
      continue;
    }
    // Backslashes are special to the splitting just before a quote, so they are counted until the
    // next character is known: a\"b becomes a\\\"b in quotes, one backslash giving 1 * 2 + 1 = 3,
    // while C:\a b keeps its single one.
    q.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    q += c;
  }
  q.append(slashes * 2, '\\');
  return q + "\"";
}

// Whether NAME=value is this variable, without regard to case, as Windows treats names. The "="
// right behind the name keeps RA from matching RATE=1.
static bool same_name(const std::string &entry, const std::string &name) {
  if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
  return _strnicmp(entry.c_str(), name.c_str(), name.size()) == 0;
}

struct child::host {
  PROCESS_INFORMATION pi = {};
  HANDLE in = nullptr, out = nullptr, err = nullptr;
  bool running = false;
  run_result result;
};

child::child(const std::string &exe, const std::vector<std::string> &args, const std::string &cwd,
             const std::map<std::string, std::string> &env, long, unsigned)
    : h_(new host) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE in_r, in_w, out_r, out_w, err_r, err_w;
  if (!CreatePipe(&in_r, &in_w, &sa, 0) || !CreatePipe(&out_r, &out_w, &sa, 1 << 20) ||
      !CreatePipe(&err_r, &err_w, &sa, 1 << 20))
    return;
  // The pipes were made inheritable at both ends; the test's ends must not pass to the child,
  // which would otherwise hold the writing end of its own input and not see that input end.
  SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
  std::string cmd = quoted(exe);
  for (const auto &a : args) cmd += " " + quoted(a);
  // The environment: this one's, less what every test clears, plus what it sets.
  std::vector<std::string> vars;
  char *block = GetEnvironmentStringsA();
  for (char *p = block; *p; p += std::strlen(p) + 1) {
    std::string e = p;
    bool drop = false;
    for (const char *v : {"RA", "QM", "TASK", "DOSDRIVE_C", "QUORBINE_FAULT"})
      drop = drop || same_name(e, v);
    // An inherited Path goes when env sets PATH, so the block does not hold one name twice.
    for (const auto &kv : env) drop = drop || same_name(e, kv.first);
    if (!drop) vars.push_back(e);
  }
  FreeEnvironmentStringsA(block);
  for (const auto &[k, v] : env) vars.push_back(k + "=" + v);
  std::string envblock;
  for (const auto &v : vars) envblock += v + '\0';
  envblock += '\0';
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_r;
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  // A busy Wine now and then fails to start a process; a test wants the program's result.
  for (int attempt = 0; attempt < 5 && !h_->running; attempt++) {
    if (attempt) Sleep(200);
    h_->running =
        CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, envblock.data(),
                       cwd.empty() ? nullptr : cwd.c_str(), &si, &h_->pi);
  }
  // The child has its own copies now. With these still open here, a read of its output would not
  // end when the child does, and wait would hang in drain.
  CloseHandle(in_r);
  CloseHandle(out_w);
  CloseHandle(err_w);
  h_->in = in_w;
  h_->out = out_r;
  h_->err = err_r;
}

child::~child() {
  if (h_->running) wait();
  for (HANDLE h : {h_->in, h_->out, h_->err})
    if (h) CloseHandle(h);
  delete h_;
}

std::string child::read_some() {
  char buf[4096];
  DWORD n = 0;
  std::string s;
  if (ReadFile(h_->out, buf, sizeof buf, &n, nullptr) && n > 0) s.assign(buf, n);
  h_->result.out += s;
  return s;
}

void child::close_input() {
  if (h_->in) CloseHandle(h_->in);
  h_->in = nullptr;
}

static void drain(HANDLE h, std::string *into) {
  char buf[4096];
  DWORD n;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) into->append(buf, n);
}

run_result child::wait() {
  if (!h_->running) return h_->result;
  // The order matters: a child that reads its input to the end finishes after it is closed, and
  // the pipes are emptied before the wait for the process, since a child blocked on a full pipe
  // does not exit.
  close_input();
  drain(h_->out, &h_->result.out);
  drain(h_->err, &h_->result.err);
  WaitForSingleObject(h_->pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(h_->pi.hProcess, &code);
  CloseHandle(h_->pi.hProcess);
  CloseHandle(h_->pi.hThread);
  h_->running = false;
  h_->result.code = int(code);
  return h_->result;
}

std::string stdout_of(const std::function<void()> &f) {
  fflush(stdout);
  HANDLE r, w;
  if (!CreatePipe(&r, &w, nullptr, 1 << 20)) return "";
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, w);
  f();
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  // drain reads until the last writing end is closed, so this one goes first.
  CloseHandle(w);
  std::string out;
  drain(r, &out);
  CloseHandle(r);
  return out;
}

// Seconds since 1970 and Windows file times, in 100-nanosecond steps since 1601.
static FILETIME file_time_of(time_t t) {
  // The moment 0 becomes 116444736000000000, which is then split into a low and a high half of 32
  // bits.
  ULONGLONG v = (ULONGLONG(t) + 11644473600ULL) * 10000000ULL;
  return FILETIME{DWORD(v), DWORD(v >> 32)};
}

void set_mtime(const std::string &path, time_t when) {
  // The backup flag lets a directory be opened too.
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  FILETIME ft = file_time_of(when);
  SetFileTime(h, nullptr, &ft, &ft);
  CloseHandle(h);
}

time_t get_mtime(const std::string &path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d)) return 0;
  ULONGLONG v =
      (ULONGLONG(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
  return time_t(v / 10000000ULL - 11644473600ULL);
}

// Windows has no user to drop to here: the programs run as the tests do.
unprivileged_scope::unprivileged_scope() {}
unprivileged_scope::~unprivileged_scope() {}
void open_to_all(const std::string &) {}
void give_to_nobody(const std::string &) {}
void give_back(const std::string &) {}

void set_env(const std::string &name, const std::string &value) {
  _putenv_s(name.c_str(), value.c_str());
}

void unset_env(const std::string &name) {
  // An empty value makes _putenv_s remove the variable.
  _putenv_s(name.c_str(), "");
}

struct tm local_time(time_t t) {
  struct tm r;
  localtime_s(&r, &t);
  return r;
}

time_t utc_seconds(struct tm t) {
  return _mkgmtime(&t);
}
