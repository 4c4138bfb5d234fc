// TQIFS: renders the IFS fractal of "TQIFS.TXT" beside the program, then waits
// for F11 (write the BMP files) or the window to close.
#include "tqifs/tqifs.h"
#include "platform/platform.h"

int main() {
  // The terminate signal and Ctrl+C close the window as its close box does.
  // Held blocked before any thread exists, so that every thread inherits
  // the block, they are taken where the loops look for a close request.
  plat_close_signals_hold();
  tqifs_set_folder(plat_win8_program_dir());
  int rc = tqifs_Form_Load();
  if (rc == TQIFS_DONE || rc == TQIFS_NOT_8BIT) tqifs_idle();
  plat_win8_close();
  return rc == TQIFS_SCENE_ERROR || rc == TQIFS_NO_WINDOW ? 1 : 0;
}
