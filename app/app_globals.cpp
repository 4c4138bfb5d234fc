// Start-up globals: set once while the program starts, read everywhere.
#include "app/app.h"

#include <cstring>
#include <strings.h>

// Splits the program's path into folder and name, which fix the settings path and standalone mode.
int script_arg_index = -1;
char title_text[1024];
int title_changed;

void app_set_program_path(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* back = strrchr(path, '\\');
  if (back > slash) slash = back;
  const char* name = slash ? slash + 1 : path;
  standalone_mode = !(strcasecmp(name, "quixplot") == 0 || strcasecmp(name, "quixplot.exe") == 0);
  program_name[0] = 0;
  if (standalone_mode) {
    strncpy(program_name, name, sizeof program_name - 1);
    // strncpy adds no terminator when name fills the buffer.
    program_name[sizeof program_name - 1] = 0;
  }
  // The separator stays: "bin/tool" gives "bin/". Without one the folder is empty and
  // settings_path is just the bare file name.
  size_t folder_len = slash ? (size_t)(slash + 1 - path) : 0;
  if (folder_len > sizeof program_folder - 1) folder_len = sizeof program_folder - 1;
  memcpy(program_folder, path, folder_len);
  program_folder[folder_len] = 0;
  strcpy(settings_path, program_folder);
  strcat(settings_path, "quixplot.ini");
}
