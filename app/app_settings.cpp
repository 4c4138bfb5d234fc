// Where and when the settings file is written: at settings_path, at exit,
// only when the record changed since start-up and never in run-only mode.
#include "app/app.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// A file that cannot be written (a read-only folder, a full disk) keeps
// the old one whole; the changed settings are lost, and standard error
// says so and where, since the program's window is gone by now.
void ini_write(void) {
  if (ini_write_to(settings_path, &app_settings) == 0) return;
  fprintf(stderr, "quixplot: settings not saved: %s: %s\n", settings_path, strerror(errno));
}

int app_settings_save_if_changed(void) {
  if (run_only) return 0;
  if (memcmp(&app_settings, &app_settings_at_start, sizeof app_settings) == 0) return 0;
  ini_write();
  return 1;
}
