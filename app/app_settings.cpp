// Where and when the settings file is read and written: at settings_path,
// read at start-up, written at exit only when the record changed since
// start-up and never in run-only mode. Both say on standard error what
// they could not do, since neither has a window to say it in.
#include "app/app.h"
#include "vfs/vfs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

// Why the settings file found at start-up was not taken (it cannot be read,
// is no regular file, or is too large), or empty. Such a file is never
// written: a rewrite from the defaults would lose what it holds.
static char settings_not_taken[256];

void app_settings_read(void) {
  settings_not_taken[0] = 0;
  // Nothing is mounted yet: the file layer finds the file on disk, in any
  // case of its name. The name found is the file the exit writes back.
  char found[PATH_MAX];
  if (vfs_resolve(settings_path, found, sizeof found) == 0 && strlen(found) < sizeof settings_path)
    strcpy(settings_path, found);
  const char* why = "";
  if (ini_read_file(settings_path, &app_settings, &why) >= 0) return;
  snprintf(settings_not_taken, sizeof settings_not_taken, "%s", why);
  fprintf(stderr, "quixplot: settings not read: %s: %s (the defaults are used; the file is left as it is)\n",
          settings_path, why);
}

// A file that cannot be written (a read-only file or folder, a full disk)
// keeps the old one whole; the changed settings are lost, and standard
// error says so and why, since the program's window is gone by now.
void ini_write(void) {
  if (settings_not_taken[0]) {
    fprintf(stderr, "quixplot: settings not saved: %s: not read at start-up (%s)\n", settings_path,
            settings_not_taken);
    return;
  }
  const char* why = "";
  if (ini_write_to(settings_path, &app_settings, &why) == 0) return;
  fprintf(stderr, "quixplot: settings not saved: %s: %s\n", settings_path, why);
}

int app_settings_save_if_changed(void) {
  if (run_only) return 0;
  if (memcmp(&app_settings, &app_settings_at_start, sizeof app_settings) == 0) return 0;
  ini_write();
  return 1;
}
