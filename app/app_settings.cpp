// Where and when the settings file is written: at settings_path, at exit,
// only when the record changed since start-up and never in run-only mode.
#include "app/app.h"

#include <cstring>

void ini_write(void) { ini_write_to(settings_path, &app_settings); }

int app_settings_save_if_changed(void) {
  if (run_only) return 0;
  if (memcmp(&app_settings, &app_settings_at_start, sizeof app_settings) == 0) return 0;
  ini_write();
  return 1;
}
