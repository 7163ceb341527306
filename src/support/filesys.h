// The run's file operations behind one interface: the host's, a dry run's that writes
// nothing, and one in memory for tests.
#pragma once

#include "support/fileio.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Which of the opens of fileio.h an open by name is.
enum class file_open_kind : uint8_t {
  any,            // file_open
  regular,        // file_open_regular
  output,         // file_open_output
  output_or_pipe, // file_open_output_or_pipe
  disk,           // file_open_disk
};

/* The file operations that the run's steps take, so that the same steps run on another
   backend. Opens by name and the questions about names go through the backend that the run
   is given; a handle that a backend hands out of its own is registered with fileio.cpp, so
   that the handle's operations (file_read, file_write, ... of fileio.h) reach the backend
   that owns it, wherever they are called. */
class file_system {
public:
  virtual ~file_system() = default;
  virtual file_result<file_handle> open(const char *name, file_open_kind kind, file_access access,
                                        file_sharing sharing, uint32_t wait_us) = 0;
  virtual file_result<file_handle> create_new(const char *name) = 0;
  virtual file_result<dos_facts> name_facts(const char *name) = 0;
  virtual file_result<std::string> true_name(const char *name) = 0;
  virtual file_result<file_entry> find_one(const char *pattern, uint8_t attr_mask) = 0;

  // The operations on a handle of the backend's own (from file_virtual_base on).
  virtual file_result<size_t> read(int16_t h, void *buf, uint16_t count) = 0;
  virtual file_result<size_t> write(int16_t h, const void *buf, uint16_t count) = 0;
  virtual file_result<int64_t> seek(int16_t h, int64_t offset, uint8_t origin) = 0;
  virtual file_status close(int16_t h) = 0;
  virtual file_result<file_time> get_time(int16_t h) = 0;
  virtual file_status set_time(int16_t h, file_time when) = 0;
  virtual file_status lock(int16_t h, uint32_t offset, uint32_t length) = 0;
  virtual file_result<bool> is_device(int16_t h) = 0;
  virtual file_result<std::string> handle_true_name(int16_t h) = 0;
  virtual file_result<dos_facts> facts(int16_t h) = 0;
  virtual file_status remove_made(int16_t h) = 0;
  // Forcing to the disk: only the host's files have a disk.
  virtual file_status sync(int16_t h, bool times) = 0;
  virtual file_status sync_dir(int16_t h) = 0;
};

// The host's files, through the DOS services (fileio.h): what a run uses.
file_system &host_files();

// A file that a backend keeps in memory.
struct memory_file {
  std::vector<uint8_t> bytes;
  file_time time;
  int64_t write_ns = 0;
  uint64_t volume = 0, id = 0;
  bool device = false;   // a pipe: writes go nowhere, nothing is read back
  std::string full;      // its full name
  std::string host_name; // the host file it stands for in a dry run, else empty
  dos_facts host_facts;  // and that file's facts, but for its length and write time
};

// Files in memory only, for tests: names as given, no sharing, one name each.
class memory_files : public file_system {
public:
  memory_files();
  ~memory_files() override;
  // Puts a file there, or gives the one that is.
  memory_file &file(const std::string &name);
  bool has(const std::string &name) const;

  file_result<file_handle> open(const char *name, file_open_kind kind, file_access access,
                                file_sharing sharing, uint32_t wait_us) override;
  file_result<file_handle> create_new(const char *name) override;
  file_result<dos_facts> name_facts(const char *name) override;
  file_result<std::string> true_name(const char *name) override;
  file_result<file_entry> find_one(const char *pattern, uint8_t attr_mask) override;
  file_result<size_t> read(int16_t h, void *buf, uint16_t count) override;
  file_result<size_t> write(int16_t h, const void *buf, uint16_t count) override;
  file_result<int64_t> seek(int16_t h, int64_t offset, uint8_t origin) override;
  file_status close(int16_t h) override;
  file_result<file_time> get_time(int16_t h) override;
  file_status set_time(int16_t h, file_time when) override;
  file_status lock(int16_t h, uint32_t offset, uint32_t length) override;
  file_result<bool> is_device(int16_t h) override;
  file_result<std::string> handle_true_name(int16_t h) override;
  file_result<dos_facts> facts(int16_t h) override;
  file_status remove_made(int16_t h) override;
  file_status sync(int16_t h, bool times) override; // nothing to force, nothing noted
  file_status sync_dir(int16_t h) override;

protected:
  // The key of a name: itself here, the host's full name in a dry run.
  virtual std::string key_of(const char *name);
  // A handle of the backend's own on a file.
  file_handle handle_on(const std::shared_ptr<memory_file> &f, bool writes);
  // file, create_new, open, name_facts and find_one on a file in memory, named by its key.
  memory_file &file_key(const std::string &key);
  file_result<file_handle> create_new_key(const std::string &key);
  file_result<file_handle> open_key(const std::string &key, file_open_kind kind,
                                    file_access access);
  file_result<dos_facts> name_facts_key(const std::string &key);
  file_result<file_entry> find_one_key(const std::string &key);
  std::map<std::string, std::shared_ptr<memory_file>> files_;
  std::set<std::string> gone_; // removed, by key: a dry run no longer finds them on the host
  // One step that changed a file, in words: what a dry run would have done.
  virtual void did(const std::string &) {}

private:
  struct open_file {
    std::shared_ptr<memory_file> file;
    int64_t at = 0;
    bool writes = false;
  };
  open_file *of(int16_t h);
  std::map<int16_t, open_file> open_;
  uint64_t next_id_ = 1;
};

// A dry run: everything is read as on the host; an open for writing is tried there, with its
// sharing mode, and released again, the file's bytes taken into memory; what is made,
// written, dated or removed happens in memory only and is noted in steps().
class dry_run_files : public memory_files {
public:
  file_result<file_handle> open(const char *name, file_open_kind kind, file_access access,
                                file_sharing sharing, uint32_t wait_us) override;
  file_result<file_handle> create_new(const char *name) override;
  file_result<dos_facts> name_facts(const char *name) override;
  file_result<std::string> true_name(const char *name) override;
  file_result<file_entry> find_one(const char *pattern, uint8_t attr_mask) override;
  file_status lock(int16_t h, uint32_t offset, uint32_t length) override;
  // What the run would have changed, a line each, in its order.
  const std::vector<std::string> &steps() const { return steps_; }

protected:
  std::string key_of(const char *name) override;
  void did(const std::string &step) override { steps_.push_back(step); }

private:
  std::vector<std::string> steps_;
};
