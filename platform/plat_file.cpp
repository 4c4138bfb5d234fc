// Replacing a file whole: write a temporary file beside the target, put it on
// the disk, then rename it over the target in one step.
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

// Ends a record whose temporary file is closed: the folder is let go.
static void release_folder(plat_replace_file *r) {
  if (r->folder >= 0) close(r->folder);
  r->folder = -1;
}

FILE *plat_replace_begin(plat_replace_file *r, const char *path, int mode) {
  r->file = nullptr;
  r->target[0] = r->temp[0] = 0;
  r->mode = mode;
  r->folder = -1;
  if (!path || !*path || strlen(path) >= sizeof r->target) {
    errno = path && *path ? ENAMETOOLONG : ENOENT;
    return nullptr;
  }
  snprintf(r->target, sizeof r->target, "%s", path);

  // A symbolic link is written through, as opening the name would.
  struct stat st;
  bool exists = false;
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (!realpath(path, real)) {
      // A link to a name that does not exist yet: create that name.
      ssize_t n = readlink(path, real, sizeof real - 1);
      if (n <= 0) return nullptr;
      real[n] = 0;
      size_t cut = real[0] == '/' ? 0 : folder_length(path);
      if (cut + (size_t)n >= sizeof r->target) {
        errno = ENAMETOOLONG;
        return nullptr;
      }
      memcpy(r->target, path, cut);
      memcpy(r->target + cut, real, (size_t)n + 1);
    } else {
      snprintf(r->target, sizeof r->target, "%s", real);
    }
  }
  if (stat(r->target, &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      return nullptr;
    }
    // A file the user may not write stays as it is, though its folder
    // would take the new one (the rename goes round the file's mode).
    if (faccessat(AT_FDCWD, r->target, W_OK, AT_EACCESS) != 0) return nullptr;
    exists = true;
  } else if (errno != ENOENT) {
    return nullptr;
  }

  // The temporary file is made and renamed relative to the folder, so its
  // name fits beside a target whose path is as long as a path can be.
  size_t cut = folder_length(r->target);
  const char *base = r->target + cut;
  char folder[4096];
  snprintf(folder, sizeof folder, "%.*s", cut ? (int)cut : 1, cut ? r->target : ".");
  r->folder = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (r->folder < 0) return nullptr;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; attempt++) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned tag = (unsigned)getpid() * 2654435761u ^ (unsigned)now.tv_nsec ^ (++temp_serial * 40503u);
    snprintf(r->temp, sizeof r->temp, ".%.200s.%08x.tmp", base, tag);
    fd = openat(r->folder, r->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    int err = errno;
    r->temp[0] = 0;
    release_folder(r);
    errno = err;
    return nullptr;
  }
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
    r->temp[0] = 0;
    release_folder(r);
    errno = err;
  }
  return r->file;
}

int plat_replace_commit(plat_replace_file *r) {
  if (!r->file) return -1;
  FILE *f = r->file;
  r->file = nullptr;
  const char *base = r->target + folder_length(r->target);
  bool ok = !ferror(f) && fflush(f) == 0 && fsync(fileno(f)) == 0;
  if (fclose(f) != 0) ok = false;
  if (ok && renameat(r->folder, r->temp, r->folder, base) != 0) ok = false;
  if (!ok) {
    int err = errno;
    unlinkat(r->folder, r->temp, 0);
    r->temp[0] = 0;
    release_folder(r);
    errno = err;
    return -1;
  }
  r->temp[0] = 0;
  // The rename itself reaches the disk with the folder's entry.
  int dir = openat(r->folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  release_folder(r);
  return 0;
}

void plat_replace_abort(plat_replace_file *r) {
  // Only a record with its file open holds a temporary file and a folder.
  if (!r->file) return;
  fclose(r->file);
  r->file = nullptr;
  unlinkat(r->folder, r->temp, 0);
  r->temp[0] = 0;
  release_folder(r);
}
