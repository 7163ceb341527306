// The run's file operations behind one interface: the host's, a dry run's, one in memory.
#include "support/filesys.h"

#include "dos/dos.h"

#include <algorithm>
#include <cstring>

namespace {

// The host's files: the file layer as it is.
class host_file_system final : public file_system {
public:
  file_result<file_handle> open(const char *name, file_open_kind kind, file_access access,
                                file_sharing sharing, uint32_t wait_us) override {
    switch (kind) {
    case file_open_kind::any:
      break;
    case file_open_kind::regular:
      return file_open_regular(name, access, sharing, wait_us);
    case file_open_kind::output:
      return file_open_output(name, access, sharing, wait_us);
    case file_open_kind::output_or_pipe:
      return file_open_output_or_pipe(name, access, sharing, wait_us);
    case file_open_kind::disk:
      return file_open_disk(name, access, sharing, wait_us);
    }
    return file_open(name, access, sharing, wait_us);
  }
  file_result<file_handle> create_new(const char *name) override { return file_create_new(name); }
  file_result<dos_facts> name_facts(const char *name) override { return file_name_facts(name); }
  file_result<std::string> true_name(const char *name) override { return file_true_name(name); }
  file_result<file_entry> find_one(const char *pattern, uint8_t attr_mask) override {
    return file_find_one(pattern, attr_mask);
  }
  // The host's handles never reach these: fileio.h serves them itself.
  file_result<size_t> read(int16_t h, void *buf, uint16_t count) override {
    return file_read(h, buf, count);
  }
  file_result<size_t> write(int16_t h, const void *buf, uint16_t count) override {
    return file_write(h, buf, count);
  }
  file_result<int64_t> seek(int16_t h, int64_t offset, uint8_t origin) override {
    return file_seek(h, offset, origin);
  }
  file_status close(int16_t h) override { return file_close(h); }
  file_result<file_time> get_time(int16_t h) override { return file_get_time(h); }
  file_status set_time(int16_t h, file_time when) override { return file_set_time(h, when); }
  file_status lock(int16_t h, uint32_t offset, uint32_t length) override {
    return file_lock(h, offset, length);
  }
  file_result<bool> is_device(int16_t h) override { return file_is_device(h); }
  file_result<std::string> handle_true_name(int16_t h) override { return file_true_name(h); }
  file_result<dos_facts> facts(int16_t h) override { return file_facts(h); }
  file_status remove_made(int16_t h) override {
    file_handle owned(h);
    return file_remove_made(owned);
  }
  file_status sync(int16_t h, bool times) override { return file_sync(h, times); }
  file_status sync_dir(int16_t h) override { return file_sync_dir(h); }
};

} // namespace

file_system &host_files() {
  static host_file_system host;
  return host;
}

// ---- in memory ------------------------------------------------------------------------------

memory_files::memory_files() = default;

memory_files::~memory_files() {
  for (auto &[h, f] : open_) file_register_handle(h, nullptr);
}

memory_file &memory_files::file(const std::string &name) {
  return file_key(key_of(name.c_str()));
}

memory_file &memory_files::file_key(const std::string &key) {
  gone_.erase(key);
  std::shared_ptr<memory_file> &f = files_[key];
  if (!f) {
    f = std::make_shared<memory_file>();
    f->full = key;
    f->volume = 0xD7;
    f->id = next_id_++;
  }
  return *f;
}

bool memory_files::has(const std::string &name) const {
  return files_.count(name) > 0;
}

std::string memory_files::key_of(const char *name) {
  return name;
}

file_handle memory_files::handle_on(const std::shared_ptr<memory_file> &f, bool writes) {
  int16_t h = file_virtual_base;
  while (open_.count(h)) h++;
  open_[h] = {f, 0, writes};
  file_register_handle(h, this);
  return file_handle(h);
}

memory_files::open_file *memory_files::of(int16_t h) {
  auto it = open_.find(h);
  return it == open_.end() ? nullptr : &it->second;
}

file_result<file_handle> memory_files::open(const char *name, file_open_kind kind,
                                            file_access access, file_sharing, uint32_t) {
  return open_key(key_of(name), kind, access);
}

file_result<file_handle> memory_files::open_key(const std::string &key, file_open_kind kind,
                                                file_access access) {
  auto it = files_.find(key);
  if (it == files_.end()) return file_failed(dos_error::file_not_found);
  if (it->second->device && kind != file_open_kind::any && kind != file_open_kind::output_or_pipe)
    return file_failed(dos_error::not_regular);
  return handle_on(it->second, access != file_access::read);
}

file_result<file_handle> memory_files::create_new(const char *name) {
  return create_new_key(key_of(name));
}

file_result<file_handle> memory_files::create_new_key(const std::string &key) {
  if (files_.count(key)) return file_failed(dos_error::file_exists);
  memory_file &f = file_key(key);
  f.write_ns = file_clock_ns();
  did("create '" + key + "'");
  return handle_on(files_[key], true);
}

// The facts of a file in memory: a regular file of one name.
static dos_facts facts_of(const memory_file &f) {
  dos_facts d = f.host_facts;
  if (f.host_name.empty()) {
    d.links = 1;
    d.regular = !f.device;
  }
  d.size = int64_t(f.bytes.size());
  d.write_ns = f.write_ns;
  d.volume = f.volume;
  d.id = f.id;
  return d;
}

file_result<dos_facts> memory_files::name_facts(const char *name) {
  return name_facts_key(key_of(name));
}

file_result<dos_facts> memory_files::name_facts_key(const std::string &key) {
  auto it = files_.find(key);
  if (it == files_.end()) return file_failed(dos_error::file_not_found);
  return facts_of(*it->second);
}

file_result<std::string> memory_files::true_name(const char *name) {
  return key_of(name);
}

file_result<file_entry> memory_files::find_one(const char *pattern, uint8_t) {
  return find_one_key(key_of(pattern));
}

file_result<file_entry> memory_files::find_one_key(const std::string &key) {
  auto it = files_.find(key);
  if (it == files_.end()) return file_failed(dos_error::no_more_files);
  file_entry e;
  const std::string &n = it->first;
  e.name = n.substr(n.find_last_of("/\\") == std::string::npos ? 0 : n.find_last_of("/\\") + 1);
  e.time = it->second->time;
  e.size = uint32_t(it->second->bytes.size());
  return e;
}

file_result<size_t> memory_files::read(int16_t h, void *buf, uint16_t count) {
  open_file *o = of(h);
  if (!o) return file_failed(dos_error::invalid_handle);
  const std::vector<uint8_t> &b = o->file->bytes;
  if (o->file->device || o->at >= int64_t(b.size())) return size_t(0);
  size_t n = std::min<size_t>(count, b.size() - size_t(o->at));
  std::memcpy(buf, b.data() + o->at, n);
  o->at += int64_t(n);
  return n;
}

file_result<size_t> memory_files::write(int16_t h, const void *buf, uint16_t count) {
  open_file *o = of(h);
  if (!o) return file_failed(dos_error::invalid_handle);
  if (!o->writes) return file_failed(dos_error::access_denied);
  memory_file &f = *o->file;
  f.write_ns = file_clock_ns();
  if (f.device) {
    did("write " + std::to_string(count) + " bytes to '" + f.full + "'");
    return size_t(count);
  }
  if (count == 0) { // cuts the file at its position, as DOS does
    f.bytes.resize(size_t(o->at));
    did("cut '" + f.full + "' at " + std::to_string(o->at));
    return size_t(0);
  }
  if (f.bytes.size() < size_t(o->at) + count) f.bytes.resize(size_t(o->at) + count);
  std::memcpy(f.bytes.data() + o->at, buf, count);
  did("write " + std::to_string(count) + " bytes to '" + f.full + "' at " + std::to_string(o->at));
  o->at += count;
  return size_t(count);
}

file_result<int64_t> memory_files::seek(int16_t h, int64_t offset, uint8_t origin) {
  open_file *o = of(h);
  if (!o) return file_failed(dos_error::invalid_handle);
  if (o->file->device) return file_failed(dos_error::invalid_function);
  int64_t base = origin == 0 ? 0 : origin == 1 ? o->at : int64_t(o->file->bytes.size());
  if (base + offset < 0) return file_failed(dos_error::invalid_function);
  o->at = base + offset;
  return o->at;
}

file_status memory_files::close(int16_t h) {
  if (!open_.erase(h)) return file_failed(dos_error::invalid_handle);
  file_register_handle(h, nullptr);
  return {};
}

file_result<file_time> memory_files::get_time(int16_t h) {
  open_file *o = of(h);
  if (!o) return file_failed(dos_error::invalid_handle);
  return o->file->time;
}

file_status memory_files::set_time(int16_t h, file_time when) {
  open_file *o = of(h);
  if (!o) return file_failed(dos_error::invalid_handle);
  o->file->time = when;
  did("date '" + o->file->full + "'");
  return {};
}

file_status memory_files::lock(int16_t h, uint32_t, uint32_t) {
  return of(h) ? file_status{} : file_failed(dos_error::invalid_handle);
}

file_result<bool> memory_files::is_device(int16_t h) {
  open_file *o = of(h);
  if (!o) return file_failed(dos_error::invalid_handle);
  return o->file->device;
}

file_result<std::string> memory_files::handle_true_name(int16_t h) {
  open_file *o = of(h);
  if (!o) return file_failed(dos_error::invalid_handle);
  return o->file->full;
}

file_result<dos_facts> memory_files::facts(int16_t h) {
  open_file *o = of(h);
  if (!o) return file_failed(dos_error::invalid_handle);
  return facts_of(*o->file);
}

file_status memory_files::remove_made(int16_t h) {
  open_file *o = of(h);
  if (!o) return file_failed(dos_error::invalid_handle);
  std::string key = o->file->full;
  (void)close(h);
  if (files_.erase(key)) gone_.insert(key);
  did("remove '" + key + "'");
  return {};
}

// ---- a dry run ------------------------------------------------------------------------------

std::string dry_run_files::key_of(const char *name) {
  file_result<std::string> full = file_true_name(name);
  return full ? full.value : std::string(name);
}

file_result<file_handle> dry_run_files::open(const char *name, file_open_kind kind,
                                             file_access access, file_sharing sharing,
                                             uint32_t wait_us) {
  std::string key = key_of(name);
  if (files_.count(key)) return open_key(key, kind, access);
  if (gone_.count(key)) return file_failed(dos_error::file_not_found);
  // The host decides, with the sharing mode asked for; a read is the host's read.
  file_result<file_handle> h = host_files().open(name, kind, access, sharing, wait_us);
  if (!h || access == file_access::read) return h;
  // Opened for writing: its bytes and facts are taken, the host's file released.
  int16_t fd = h.value.get();
  file_result<bool> device = file_is_device(fd);
  if (!device) return device;
  file_result<dos_facts> facts = file_facts(fd);
  file_result<file_time> when =
      device.value ? file_result<file_time>(file_time{}) : file_get_time(fd);
  if (!facts) return facts;
  if (!when) return when;
  auto f = std::make_shared<memory_file>();
  f->device = device.value;
  if (!f->device) {
    std::vector<uint8_t> part(0x8000);
    for (;;) {
      file_result<size_t> n = file_read(fd, part.data(), uint16_t(part.size()));
      if (!n) return n;
      if (n.value == 0) break;
      f->bytes.insert(f->bytes.end(), part.begin(), part.begin() + long(n.value));
    }
  }
  f->time = when.value;
  f->write_ns = facts.value.write_ns;
  f->volume = facts.value.volume;
  f->id = facts.value.id;
  f->full = key;
  f->host_name = name;
  f->host_facts = facts.value;
  h.value.reset();
  files_[key] = f;
  return handle_on(f, true);
}

file_result<file_handle> dry_run_files::create_new(const char *name) {
  // Made only where the host could make it: in a directory that is there.
  file_result<std::string> full = file_true_name(name);
  if (!full) return full;
  std::string key = full.value;
  if (!files_.count(key) && !gone_.count(key) && host_files().name_facts(name))
    return file_failed(dos_error::file_exists);
  size_t cut = key.find_last_of("/\\");
  if (cut != std::string::npos && cut > 0) {
    file_result<dos_facts> dir = host_files().name_facts(key.substr(0, cut).c_str());
    if (!dir || !dir.value.directory) return file_failed(dos_error::path_not_found);
  }
  if (int32_t r = dos_can_create(name); r < 0) return file_failed(dos_error_of(r));
  return create_new_key(key);
}

file_result<dos_facts> dry_run_files::name_facts(const char *name) {
  std::string key = key_of(name);
  if (files_.count(key)) return name_facts_key(key);
  if (gone_.count(key)) return file_failed(dos_error::file_not_found);
  return host_files().name_facts(name);
}

file_result<std::string> dry_run_files::true_name(const char *name) {
  return host_files().true_name(name);
}

file_result<file_entry> dry_run_files::find_one(const char *pattern, uint8_t attr_mask) {
  std::string key = key_of(pattern);
  if (files_.count(key)) return find_one_key(key);
  if (gone_.count(key)) return file_failed(dos_error::no_more_files);
  return host_files().find_one(pattern, attr_mask);
}

file_status dry_run_files::lock(int16_t h, uint32_t offset, uint32_t length) {
  if (file_status s = memory_files::lock(h, offset, length); !s) return s;
  file_result<std::string> name = file_true_name(h);
  auto it = name ? files_.find(name.value) : files_.end();
  if (it == files_.end() || it->second->host_name.empty()) return {};
  // Tried on the host's file, whose lock another copy may hold, and released.
  file_result<file_handle> host =
      file_open(it->second->host_name.c_str(), file_access::read_write, file_sharing::deny_none);
  if (!host) return {}; // gone since: nobody holds it
  return file_lock(host.value.get(), offset, length);
}

file_status memory_files::sync(int16_t h, bool) {
  return of(h) ? file_status{} : file_failed(dos_error::invalid_handle);
}

file_status memory_files::sync_dir(int16_t h) {
  return of(h) ? file_status{} : file_failed(dos_error::invalid_handle);
}
