// The DOS services on a POSIX host: what a sysop's check of a setup asks of the host.
#include "dos/dos_posix.h"

#include "dos/dos.h"
#include "dos/share.h"

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/magic.h> // the file systems' statfs types
#endif

using namespace posix_backend;

namespace {
// A kind of file system by its statfs f_type (linux/magic.h), and what its locks reach.
struct fs_kind {
  unsigned long type;
  const char *name;
  bool network;
  int reach;
  const char *note;
};

// Other hosts reach such a directory only through a server, which keeps its clients' locks
// to itself.
const char *const local_note = "";

const fs_kind fs_kinds[] = {
    {EXT4_SUPER_MAGIC, "ext2/3/4", false, 0, local_note},
    {XFS_SUPER_MAGIC, "xfs", false, 0, local_note},
    {BTRFS_SUPER_MAGIC, "btrfs", false, 0, local_note},
    {F2FS_SUPER_MAGIC, "f2fs", false, 0, local_note},
    {TMPFS_MAGIC, "tmpfs", false, 0, local_note},
    {RAMFS_MAGIC, "ramfs", false, 0, local_note},
    {OVERLAYFS_SUPER_MAGIC, "overlay", false, 0, local_note},
    {MSDOS_SUPER_MAGIC, "fat", false, 0, local_note},
    {EXFAT_SUPER_MAGIC, "exfat", false, 0, local_note},
    {0x5346544E, "ntfs", false, 0, local_note},  // NTFS_SB_MAGIC of the statfs manual page
    {0x7366746E, "ntfs3", false, 0, local_note}, // the kernel's fs/ntfs3
    {ECRYPTFS_SUPER_MAGIC, "ecryptfs", false, 0, local_note},
    {NFS_SUPER_MAGIC, "nfs", true, 1,
     "passed to the NFS server, which keeps them for all its clients that lock"},
    // mount.cifs(8): byte-range locks go to the server unless the share is mounted nobrl.
    {CIFS_SUPER_MAGIC, "cifs", true, 1,
     "passed to the SMB server unless the share is mounted with nobrl; the server's "
     "clients' sharing modes are its own"},
    {SMB2_SUPER_MAGIC, "smb3", true, 1,
     "passed to the SMB server unless the share is mounted with nobrl; the server's "
     "clients' sharing modes are its own"},
    {SMB_SUPER_MAGIC, "smbfs", true, -1, "as far as the old SMB client passes them on"},
    // A FUSE file system without lock operations gets local locks (fs/fuse/file.c,
    // fuse_file_lock).
    {FUSE_SUPER_MAGIC, "fuse", false, -1,
     "kept on this host unless the FUSE file system (sshfs, ...) passes them on"},
    {V9FS_MAGIC, "9p", true, -1, "as far as the 9P server and the mount options take them"},
    {CEPH_SUPER_MAGIC, "ceph", true, 1, "kept by the cluster for all its clients"},
    {0x01161970, "gfs2", true, 1, "kept by the cluster for all its nodes"}, // GFS2_MAGIC
    {OCFS2_SUPER_MAGIC, "ocfs2", true, 1, "kept by the cluster for all its nodes"},
    {AFS_SUPER_MAGIC, "afs", true, -1, "as far as the AFS client passes them on"},
    {AFS_FS_MAGIC, "afs", true, -1, "as far as the AFS client passes them on"},
};
} // namespace

int32_t dos_file_system(const char *path, dos_fs_facts *f) {
  *f = dos_fs_facts{};
  std::string host;
  if (int32_t r = dos_true_name(path, &host); r < 0) return r;
  struct statfs st;
  if (sys_statfs(host.c_str(), &st) < 0) return fail(errno);
  unsigned long type = static_cast<unsigned long>(st.f_type) & 0xFFFFFFFFul;
  for (const fs_kind &k : fs_kinds) {
    if (k.type != type) continue;
    *f = {k.name, k.network, k.reach, k.note};
    return 0;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%lX", type);
  *f = {hex, false, -1, "a file system that this program does not know"};
  return 0;
}

int32_t dos_can_create(const char *path) {
  std::string host;
  if (int32_t r = dos_host_path(path, &host); r < 0) return r;
  struct stat st;
  std::string dir = parent_of(host);
  if (sys_stat(dir.c_str(), &st) < 0)
    return not_there(errno) ? dos_fail(dos_error::path_not_found) : fail(errno);
  if (!S_ISDIR(st.st_mode)) return dos_fail(dos_error::path_not_found);
  return sys_access(dir.c_str(), W_OK | X_OK) < 0 ? fail(errno) : 0;
}

// The name of a user or group by its number in /etc/passwd or /etc/group, else the number:
// read as a file, as a statically linked program cannot load the name services.
static std::string account_name(const char *file, unsigned id) {
  std::ifstream f(file);
  std::string line, number = std::to_string(id);
  while (std::getline(f, line)) {
    size_t name_end = line.find(':'), pass_end = line.find(':', name_end + 1);
    if (pass_end == std::string::npos) continue;
    size_t id_end = line.find(':', pass_end + 1);
    if (line.compare(pass_end + 1, id_end - pass_end - 1, number) == 0 && name_end > 0)
      return line.substr(0, name_end);
  }
  return number;
}

std::string dos_access_note(const char *path) {
  std::string host, at;
  if (dos_host_path(path, &host) < 0) return "";
  struct stat st;
  for (at = host; sys_stat(at.c_str(), &st) != 0;) {
    std::string up = parent_of(at);
    if (up == at) return "";
    at = up;
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
  // A read-only attribute refuses root as well, whatever the mode says.
  int attrib = at == host ? path_dosattrib(at.c_str()) : -1;
  return (at == host ? "" : "directory " + at + ": ") + "owner " +
         account_name("/etc/passwd", st.st_uid) + ", group " +
         account_name("/etc/group", st.st_gid) + ", mode " + mode +
         (attrib >= 0 && (attrib & 0x01) ? ", read-only attribute" : "") + "; checked as " +
         account_name("/etc/passwd", sys_geteuid());
}

std::vector<dos_convention> dos_sharing_conventions() {
  std::vector<dos_convention> out;
  char markers[64], classic[64];
  std::snprintf(markers, sizeof markers, "byte-range locks from 0x%llX on, in each file",
                (unsigned long long)SHARE_MARKER_BASE);
  std::snprintf(classic, sizeof classic, "a byte-range lock on byte 0x%llX, in each file",
                (unsigned long long)SHARE_CLASSIC_BYTE);
  out.push_back({"quorbine's own markers", "other copies of quorbine", true, markers});
  out.push_back({"the classic lock byte", "DOSBox-X, dosemu 1.x", true, classic});
  dos_convention lockdir{"dosemu2's lock directories", "dosemu2", false, ""};
  std::vector<share_area> areas = share_lockdir_areas();
  for (const share_area &a : areas) {
    if (!a.there) continue;
    if (a.distrust.empty()) {
      lockdir.followed = true;
      lockdir.note += (lockdir.note.empty() ? "" : "; ") + ("in " + a.path);
    } else {
      // Why it counts (share_lockdir.cpp): others could fake held locks in it, or through a
      // link have directories made elsewhere.
      lockdir.note += (lockdir.note.empty() ? "" : "; ") + a.path + " is ignored: it is " +
                      a.distrust +
                      ", and an area that others can change could fake held locks or, "
                      "through a link, have directories made elsewhere";
    }
  }
  if (lockdir.note.empty())
    lockdir.note = "no lock area " + areas.front().path + ": no dosemu2 of this user has made one";
  out.push_back(lockdir);
  return out;
}
