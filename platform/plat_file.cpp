// Files of the user's: opening one for reading by the one rule every reader
// follows, and replacing one whole (a temporary file beside the target, put
// on the disk, then renamed over the target in one step).
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

// A begin that fails holds nothing (no folder, no temporary file) and keeps
// the reason of the call that failed.
static FILE *refuse(plat_replace_file *r, int err) {
  if (!err) err = EIO;
  if (r->folder >= 0) close(r->folder);
  r->folder = -1;
  r->temp[0] = 0;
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

FILE *plat_replace_begin(plat_replace_file *r, const char *path, int mode) {
  r->file = nullptr;
  r->folder = -1;
  r->error = 0;
  r->target[0] = r->temp[0] = 0;
  r->mode = mode;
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
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; attempt++) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned tag = (unsigned)getpid() * 2654435761u ^ (unsigned)now.tv_nsec ^ (++temp_serial * 40503u);
    snprintf(r->temp, sizeof r->temp, ".%.*s.%08x.tmp", (int)TEMP_NAME_KEEPS, base, tag);
    fd = openat(r->folder, r->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return refuse(r, errno);
  // The permission bits the file will have: the old file's, or the asked ones.
  if (mode & PLAT_REPLACE_MODE_EXACT) fchmod(fd, (mode_t)(mode & 07777));
  else if (exists) fchmod(fd, st.st_mode & 07777);
  else if ((mode & 07777) != 0666) {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, (mode_t)(mode & 07777) & ~mask);
  }
  r->file = fdopen(fd, "wb");
  if (!r->file) {
    int err = errno;
    close(fd);
    unlinkat(r->folder, r->temp, 0);
    return refuse(r, err);
  }
  return r->file;
}

int plat_replace_commit(plat_replace_file *r) {
  if (!r->file) {
    // A begin that failed holds nothing; its reason stays.
    errno = !r->error ? EBADF : r->error == PLAT_NOT_A_FILE ? EINVAL : r->error;
    return -1;
  }
  FILE *f = r->file;
  r->file = nullptr;
  // The reason is the first call's that failed (a write the writer did not
  // look at shows only as the stream's error mark).
  int err = ferror(f) ? EIO : 0;
  if (!err && fflush(f) != 0) err = errno;
  if (!err && fsync(fileno(f)) != 0) err = errno;
  if (fclose(f) != 0 && !err) err = errno;
  const char *base = r->target + folder_length(r->target);
  if (!err && renameat(r->folder, r->temp, r->folder, base) != 0) err = errno;
  if (err) {
    unlinkat(r->folder, r->temp, 0);
    refuse(r, err);
    return -1;
  }
  r->temp[0] = 0;
  // The rename itself reaches the disk with the folder's entry.
  int dir = openat(r->folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  close(r->folder);
  r->folder = -1;
  return 0;
}

void plat_replace_abort(plat_replace_file *r) {
  if (!r->file) return;  // nothing is held
  int err = errno;
  fclose(r->file);
  r->file = nullptr;
  unlinkat(r->folder, r->temp, 0);
  close(r->folder);
  r->folder = -1;
  r->temp[0] = 0;
  errno = err;
}
