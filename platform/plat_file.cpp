// Files of the user's: opening one for reading by the one rule every reader
// follows, and replacing one whole. Where a rename keeps everything the file
// is, the new bytes go to a temporary file beside the target, reach the disk
// and are renamed over it in one step. Where it cannot (another owner, a
// group the user may not give, other names, a folder that takes no new
// file), they go into the file itself once they are all there: room for
// them is taken first, and the old bytes are kept to be put back should a
// write fail.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// ---- stamps ---------------------------------------------------------------------

static void stamp_from(const struct stat *st, plat_file_stamp *s) {
  s->dev = (uint64_t)st->st_dev;
  s->ino = (uint64_t)st->st_ino;
  s->size = (int64_t)st->st_size;
  s->mtime_s = (int64_t)st->st_mtim.tv_sec;
  s->mtime_ns = (int32_t)st->st_mtim.tv_nsec;
  s->valid = 1;
}

int plat_file_stamp_of(const char *path, plat_file_stamp *s) {
  *s = plat_file_stamp{};
  struct stat st;
  if (!path || stat(path, &st) != 0) return path ? errno : ENOENT;
  stamp_from(&st, s);
  return 0;
}

int plat_file_stamp_of_fd(int fd, plat_file_stamp *s) {
  *s = plat_file_stamp{};
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  stamp_from(&st, s);
  return 0;
}

int plat_file_stamp_same(const plat_file_stamp *a, const plat_file_stamp *b) {
  return a->valid && b->valid && a->dev == b->dev && a->ino == b->ino && a->size == b->size &&
         a->mtime_s == b->mtime_s && a->mtime_ns == b->mtime_ns;
}

// ---- the stream the writer writes -------------------------------------------------
// The writer's FILE* passes its bytes to r->fd and keeps the reason of the
// first write that fails in r->error: a write the writer did not look at
// (a buffer emptied later, by fclose) still has its own reason.

static ssize_t stream_write(void *cookie, const char *buf, size_t size) {
  plat_replace_file *r = (plat_replace_file *)cookie;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(r->fd, buf + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (!r->error) r->error = n < 0 ? errno : EIO;
      errno = r->error;
      return done ? (ssize_t)done : -1;
    }
    done += (size_t)n;
  }
  return (ssize_t)done;
}

static int stream_seek(void *cookie, off64_t *pos, int whence) {
  plat_replace_file *r = (plat_replace_file *)cookie;
  off_t at = lseek(r->fd, (off_t)*pos, whence);
  if (at < 0) return -1;
  *pos = at;
  return 0;
}

static int stream_close(void *) { return 0; }  // the record closes its descriptors

static FILE *open_stream(plat_replace_file *r) {
  cookie_io_functions_t io = {nullptr, stream_write, stream_seek, stream_close};
  return fopencookie(r, "w", io);
}

// ---- common steps ------------------------------------------------------------------

// The folder part of a path, with its trailing '/', or "" for a bare name.
static size_t folder_length(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? (size_t)(slash - path) + 1 : 0;
}

// Names of temporary files differ between processes and between calls; they
// come from their own counter, never from the scripts' generator.
static unsigned temp_serial;

// The part of the target's name a temporary name keeps: the temporary name
// (".", this, ".", 8 digits, ".tmp") stays well inside a name's 255 bytes.
enum { TEMP_NAME_KEEPS = 200 };

static void close_fd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Lets go of everything the record holds: the stream, the descriptors, a
// temporary file (removed).
static void release(plat_replace_file *r) {
  if (r->file) fclose(r->file);
  r->file = nullptr;
  close_fd(&r->fd);
  close_fd(&r->in_place);
  if (r->temp[0] && r->folder >= 0) unlinkat(r->folder, r->temp, 0);
  r->temp[0] = 0;
  close_fd(&r->folder);
}

// A begin that fails holds nothing (no folder, no temporary file) and keeps
// the reason of the call that failed.
static FILE *refuse(plat_replace_file *r, int err) {
  if (!err) err = EIO;
  release(r);
  r->error = err;
  errno = err == PLAT_NOT_A_FILE ? EINVAL : err;
  return nullptr;
}

const char *plat_error_text(int error) { return error == PLAT_NOT_A_FILE ? "Not a regular file" : strerror(error); }

// ---- reading -------------------------------------------------------------------
// The kind of a name that is no regular file, as a reason.
static int not_a_file(const struct stat &st) { return S_ISDIR(st.st_mode) ? EISDIR : PLAT_NOT_A_FILE; }

FILE *plat_file_open_read(const char *path, int *error) {
  int own_error;
  int &err = error ? *error : own_error;
  if (!path || !*path) return err = ENOENT, nullptr;
  // What is no regular file is refused by its stat, never opened (the open
  // of a FIFO waits for a writer); the open itself does not wait, should
  // the name be replaced by a FIFO in between.
  struct stat st;
  if (stat(path, &st) != 0) return err = errno, nullptr;
  if (!S_ISREG(st.st_mode)) return err = not_a_file(st), nullptr;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return err = errno, nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = fstat(fd, &st) != 0 ? errno : not_a_file(st);
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    err = errno;
    close(fd);
    return nullptr;
  }
  err = 0;
  return f;
}

long plat_file_length(FILE *f) {
  struct stat st;
  if (!f || fstat(fileno(f), &st) != 0 || st.st_size > PLAT_FILE_MAX) return -1;
  return (long)st.st_size;
}

// The name a symbolic link leads to, in r->target: its real path, or for a
// link to a name that does not exist yet, that name (beside the link when
// it is relative). 0, or the reason it cannot be had.
static int link_target(plat_replace_file *r, const char *path) {
  char real[PATH_MAX];
  if (realpath(path, real)) {
    if (strlen(real) >= sizeof r->target) return ENAMETOOLONG;
    strcpy(r->target, real);
    return 0;
  }
  if (errno != ENOENT) return errno;
  ssize_t n = readlink(path, real, sizeof real - 1);
  if (n < 0) return errno;
  if (n == 0) return ENOENT;
  real[n] = 0;
  size_t cut = real[0] == '/' ? 0 : folder_length(path);
  if (cut + (size_t)n >= sizeof r->target) return ENAMETOOLONG;
  memmove(r->target + cut, real, (size_t)n + 1);  // r->target holds path: its folder part stays
  return 0;
}

// The names of a file's extended attributes, or (false, *err) when they
// cannot be listed. A file system without them has none.
static bool attribute_names(const char *path, int fd, std::vector<std::string> *out, int *err) {
  out->clear();
  for (int attempt = 0; attempt < 4; attempt++) {
    ssize_t n = fd >= 0 ? flistxattr(fd, nullptr, 0) : listxattr(path, nullptr, 0);
    if (n < 0) {
      if (errno == ENOTSUP) return true;
      *err = errno;
      return false;
    }
    std::vector<char> names((size_t)n + 1);
    n = fd >= 0 ? flistxattr(fd, names.data(), (size_t)n) : listxattr(path, names.data(), (size_t)n);
    if (n < 0 && errno == ERANGE) continue;  // one was added meanwhile
    if (n < 0) {
      *err = errno;
      return false;
    }
    for (ssize_t at = 0; at < n; at += (ssize_t)strlen(&names[(size_t)at]) + 1) out->push_back(&names[(size_t)at]);
    return true;
  }
  *err = ERANGE;
  return false;
}

// One attribute's value; false when it cannot be read (err 0: it is gone).
static bool attribute_value(const char *path, int fd, const char *name, std::string *out, int *err) {
  for (int attempt = 0; attempt < 4; attempt++) {
    ssize_t n = fd >= 0 ? fgetxattr(fd, name, nullptr, 0) : getxattr(path, name, nullptr, 0);
    if (n >= 0) {
      out->assign((size_t)n, '\0');
      n = fd >= 0 ? fgetxattr(fd, name, out->data(), out->size()) : getxattr(path, name, out->data(), out->size());
      if (n >= 0) {
        out->resize((size_t)n);
        return true;
      }
    }
    if (errno == ERANGE) continue;
    *err = errno == ENODATA ? 0 : errno;
    return false;
  }
  *err = ERANGE;
  return false;
}

// The new file takes what the old one is: its owner and group, its
// permission bits (or the exact mode asked for) and its extended attributes
// (user.*, the POSIX ACL, ...), and none that it did not have. 0, or the
// reason of the step the user may not take (the bytes then go into the old
// file itself).
static int take_what_the_file_is(plat_replace_file *r, int fd, const struct stat *old) {
  struct stat now;
  if (fstat(fd, &now) != 0) return errno;
  if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) && fchown(fd, old->st_uid, old->st_gid) != 0)
    return errno;
  mode_t bits = r->mode & PLAT_REPLACE_MODE_EXACT ? (mode_t)(r->mode & 07777) : old->st_mode & 07777;
  if (fchmod(fd, bits) != 0) return errno;
  std::vector<std::string> names, made;
  int err = 0;
  if (!attribute_names(r->target, -1, &names, &err) || !attribute_names(nullptr, fd, &made, &err)) return err;
  for (const std::string &name : made)
    if (std::find(names.begin(), names.end(), name) == names.end() && fremovexattr(fd, name.c_str()) != 0)
      return errno;
  for (const std::string &name : names) {
    std::string value, there;
    if (!attribute_value(r->target, -1, name.c_str(), &value, &err)) {
      if (err) return err;
      continue;
    }
    // One the system gave the new file already (a security label) stays.
    if (attribute_value(nullptr, fd, name.c_str(), &there, &err) && there == value) continue;
    if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return errno;
  }
  return 0;
}

// ---- writing into the file itself ---------------------------------------------------

// The new bytes are gathered in memory until the commit; the file stays
// open from here, so the commit writes the file that was looked at.
static FILE *begin_in_place(plat_replace_file *r, const struct stat *st) {
  release(r);
  // The mode asked for must be one the user can give the file.
  mode_t bits = (mode_t)(r->mode & 07777);
  if ((r->mode & PLAT_REPLACE_MODE_EXACT) && bits != (st->st_mode & 07777) && geteuid() != 0 &&
      geteuid() != st->st_uid)
    return refuse(r, EPERM);
  r->in_place = open(r->target, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (r->in_place < 0) return refuse(r, errno);
  struct stat now;
  if (fstat(r->in_place, &now) != 0) return refuse(r, errno);
  if (!S_ISREG(now.st_mode)) return refuse(r, S_ISDIR(now.st_mode) ? EISDIR : PLAT_NOT_A_FILE);
  fcntl(r->in_place, F_SETFL, fcntl(r->in_place, F_GETFL) & ~O_NONBLOCK);
  r->fd = memfd_create("quixplot-save", MFD_CLOEXEC);
  if (r->fd < 0) return refuse(r, errno);
  r->file = open_stream(r);
  if (!r->file) return refuse(r, errno);
  return r->file;
}

// Copies [from, to) of src into dst at the same offsets; *reached says how
// far dst was written. 0, or the reason of the call that failed.
static int copy_range(int src, int dst, off_t from, off_t to, off_t *reached) {
  std::vector<char> buf(65536);
  off_t at = from;
  int err = 0;
  while (at < to && !err) {
    size_t want = (size_t)std::min<off_t>(to - at, (off_t)buf.size());
    ssize_t got = pread(src, buf.data(), want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      err = got < 0 ? errno : EIO;
      break;
    }
    for (ssize_t put = 0; put < got;) {
      ssize_t n = pwrite(dst, buf.data() + put, (size_t)(got - put), at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        err = n < 0 ? errno : EIO;
        break;
      }
      put += n;
      at += n;
    }
  }
  if (reached) *reached = at;
  return err;
}

// The new bytes (new_fd, n of them) over the file's old ones (old_n): room
// for the new length first, holes of a sparse file included (a full disk
// refuses before a byte changes: fallocate, or where the file system has
// none the bytes past the old end written first), then the rest, the
// length cut and the file synced. Any failure after that puts the old
// bytes back.
static int write_in_place(int fd, int new_fd, off_t n, off_t old_n) {
  int keep = memfd_create("quixplot-old", MFD_CLOEXEC);
  if (keep < 0) return errno;
  int err = copy_range(fd, keep, 0, old_n, nullptr);
  if (err) {
    close(keep);
    return err;
  }
  off_t head = n;  // what is written over the old bytes
  if (n > 0) {
    err = fallocate(fd, 0, 0, n) == 0 ? 0 : errno;
    if (err == EOPNOTSUPP || err == ENOSYS) {
      err = n > old_n ? copy_range(new_fd, fd, old_n, n, nullptr) : 0;
      head = std::min(n, old_n);
    }
    if (err) {
      if (n > old_n && ftruncate(fd, old_n) != 0) {
        // Past the old end only: the old bytes are whole either way.
      }
      close(keep);
      return err;
    }
  }
  off_t reached = 0;
  bool cut = false;
  err = copy_range(new_fd, fd, 0, head, &reached);
  if (!err && n < old_n) {
    err = ftruncate(fd, n) == 0 ? 0 : errno;
    cut = !err;
  }
  if (!err && fsync(fd) != 0) err = errno;
  if (err) {
    // Back to the old bytes: those written over (all of them once the
    // length was cut), then the old length.
    copy_range(keep, fd, 0, cut ? old_n : std::min(reached, old_n), nullptr);
    if (ftruncate(fd, old_n) == 0) fsync(fd);
  }
  close(keep);
  return err;
}

// ---- the interface -------------------------------------------------------------------

FILE *plat_replace_begin(plat_replace_file *r, const char *path, int mode) {
  r->file = nullptr;
  r->folder = r->fd = r->in_place = -1;
  r->error = 0;
  r->target[0] = r->temp[0] = 0;
  r->mode = mode;
  r->written = plat_file_stamp{};
  if (!path || !*path) return refuse(r, ENOENT);
  if (strlen(path) >= sizeof r->target) return refuse(r, ENAMETOOLONG);
  snprintf(r->target, sizeof r->target, "%s", path);

  // A symbolic link is written through, as opening the name would.
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    int err = link_target(r, path);
    if (err) return refuse(r, err);
  }
  bool exists = false;
  if (stat(r->target, &st) == 0) {
    if (!S_ISREG(st.st_mode)) return refuse(r, not_a_file(st));
    // A file the user may not write stays as it is, although the folder
    // would take a new one: the rename would go round its mode.
    if (faccessat(AT_FDCWD, r->target, W_OK, AT_EACCESS) != 0) return refuse(r, errno);
    exists = true;
  } else if (errno != ENOENT) {
    return refuse(r, errno);
  }
  // A file of several names is one file: a new one would take only this name.
  if (exists && st.st_nlink > 1) return begin_in_place(r, &st);

  // The temporary file is made and renamed through the folder, so that its
  // name never has to fit a path beside a long target's.
  size_t cut = folder_length(r->target);
  const char *base = r->target + cut;
  if (!*base) return refuse(r, EISDIR);  // "name/" names a folder
  char folder[sizeof r->target];
  if (cut) snprintf(folder, sizeof folder, "%.*s", (int)cut, r->target);
  else strcpy(folder, ".");
  r->folder = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (r->folder < 0) return refuse(r, errno);
  for (int attempt = 0; attempt < 16 && r->fd < 0; attempt++) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned tag = (unsigned)getpid() * 2654435761u ^ (unsigned)now.tv_nsec ^ (++temp_serial * 40503u);
    snprintf(r->temp, sizeof r->temp, ".%.*s.%08x.tmp", (int)TEMP_NAME_KEEPS, base, tag);
    r->fd = openat(r->folder, r->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (r->fd < 0 && errno != EEXIST) break;
  }
  if (r->fd < 0) {
    int err = errno;
    r->temp[0] = 0;
    // A folder that takes no new file may still hold a file the user may write.
    if (exists && (err == EACCES || err == EPERM)) return begin_in_place(r, &st);
    return refuse(r, err);
  }
  if (exists) {
    if (take_what_the_file_is(r, r->fd, &st) != 0) return begin_in_place(r, &st);
  } else if (mode & PLAT_REPLACE_MODE_EXACT) {
    fchmod(r->fd, (mode_t)(mode & 07777));
  } else if ((mode & 07777) != 0666) {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(r->fd, (mode_t)(mode & 07777) & ~mask);
  }
  r->file = open_stream(r);
  if (!r->file) return refuse(r, errno);
  return r->file;
}

// The stream's bytes out to r->fd; 0, or the reason of the first call
// that failed.
static int flush_stream(plat_replace_file *r) {
  FILE *f = r->file;
  r->file = nullptr;
  int err = r->error;
  if (!err && fflush(f) != 0) err = r->error ? r->error : errno ? errno : EIO;
  if (!err && ferror(f)) err = EIO;
  fclose(f);
  return err;
}

int plat_replace_commit(plat_replace_file *r) {
  if (!r->file) {
    // A begin that failed holds nothing; its reason stays.
    errno = !r->error ? EBADF : r->error == PLAT_NOT_A_FILE ? EINVAL : r->error;
    return -1;
  }
  int err = flush_stream(r);
  if (r->in_place >= 0) {
    struct stat now = {}, old = {};
    if (!err && (fstat(r->fd, &now) != 0 || fstat(r->in_place, &old) != 0)) err = errno;
    // An exact mode is given before the bytes change, and taken back with them.
    mode_t want = (mode_t)(r->mode & 07777), had = old.st_mode & 07777;
    bool chmod_first = !err && (r->mode & PLAT_REPLACE_MODE_EXACT) && want != had;
    if (chmod_first && fchmod(r->in_place, want) != 0) err = errno;
    if (!err) err = write_in_place(r->in_place, r->fd, now.st_size, old.st_size);
    if (err && chmod_first) fchmod(r->in_place, had);
    if (!err) plat_file_stamp_of_fd(r->in_place, &r->written);
  } else {
    if (!err && fsync(r->fd) != 0) err = errno;
    if (!err) plat_file_stamp_of_fd(r->fd, &r->written);
    if (close(r->fd) != 0 && !err) err = errno;
    r->fd = -1;
    const char *base = r->target + folder_length(r->target);
    if (!err && renameat(r->folder, r->temp, r->folder, base) != 0) err = errno;
    if (!err) {
      r->temp[0] = 0;
      // The rename itself reaches the disk with the folder's entry.
      int dir = openat(r->folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        fsync(dir);
        close(dir);
      }
    }
  }
  if (err) {
    r->written = plat_file_stamp{};
    refuse(r, err);
    return -1;
  }
  release(r);
  return 0;
}

void plat_replace_abort(plat_replace_file *r) {
  if (!r->file) return;  // nothing is held
  int err = errno, kept = r->error;
  release(r);
  r->error = kept;
  errno = err;
}
