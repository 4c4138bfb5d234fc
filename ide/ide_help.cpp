// The help window: Help>Brief (F1) shows the built-in key summary and
// Help>Verbose the text file "QUIXPLOT.TXT"; the same command closes an open
// help window. It is an ordinary editable window that is never compiled.
#include "ide/ide_local.h"

#include <cstring>
#include <string>
#include <unistd.h>

static const char help_brief_text[] =
    " ESC/ALT:  Toggle menus\r"
    " F1:       Display this help\r"
    " F2:       View code window (on/off)\r"
    " F3:       Find next. Ctrl+F3 or Shift+F3:Find Previous\r"
    " F4:       View grid (on/off)\r"
    " F5:       Cycle MultiThread number (1 .. # cores detected)\r"
    " F6:       Capture to file (sound to .WAV/voxel to .QRT/fprintf&fputc to .TXT)\r"
    " F7:       Inc./(Shift+F7=Dec.) pixel size (2D) or voxel res. (3D)\r"
    " F8:       Toggle voxel lighting (default: on)\r"
    " F9:       Select filter quality for WAV or GL functions (glVertex,etc..)\r"
    " F10:      Select font: {4x6,6x8,6x10,7x12,8x12,8x13,8x14,8x15,9x16,12x16}\r"
    " F11:      Toggle transparent background\r"
    " F12:      Screen capture (QUIX####.png)\r"
    " Ctrl+N:   New program (clear text)\r"
    " Ctrl+L:   Load .OC (\"Orv-C\" script)\r"
    " Ctrl+S:   Save .OC (\"Orv-C\" script)\r"
    " Ctrl+H:   Host network\r"
    " Ctrl+J:   Join network\r"
    " Ctrl+P:   Load .PNG/.JPG/.TGA/.GIF/.BMP/.PCX for pic(,)\r"
    " Ctrl+=:   Evaluate highlighted expression, keeping highlighted text\r"
    " KPEnter:  Toggle piano mode (1D modes only). Supports MIDI keyboard.\r"
    " KP+/-:    Change octave permanently (for piano mode)\r"
    " L/R.Ctrl: Change octave while held (for piano mode)\r"
    "----------------------------\r"
    "0D modes:\r"
    " ()        Called once per frame; for general-purpose programs.\r"
    "\r"
    "1D modes:\r"
    " (x)       x: sample index\r"
    " (x,t)     t: time for animating graph (no audio output in this mode)\r"
    " (x,t,te)  t: time since start, te: note off time (1e32 if still on)\r"
    " (a[16])   a[0]:s, a[1]:sinc, a[2]:t, a[3]:tinc, a[4]:toff\r"
    "           a[5]:volsc, a[6]:midifrq, a[7]:midivol, a[8-15]:scratch\r"
    "2D modes:\r"
    " (x,y)            return <=0 = blue, >=1 = red; spectrum in between\r"
    " (x,y,&r,&g,&b)   r,g,b intensity range: 0-255\r"
    " (x,y,t)          t: time in seconds (use for animation)\r"
    " (x,y,t,&r,&g,&b)\r"
    "\r"
    "3D modes:\r"
    " (x,y,z,&r,&g,&b)   x,y,z: -1.0 to 1.0. Return: >0 = solid, <=0 = air.\r"
    " (x,y,z,t,&r,&g,&b) t: time in seconds (for animation)\r"
    "----------------------------\r"
    "See verbose help (QUIXPLOT.TXT) for a full list of built-in library functions";

const char *help_brief(void) { return help_brief_text; }

void help_title_line(char *out, size_t n) { snprintf(out, n, "QUIXPLOT help (%s)", "Aug 26 2010"); }

// The verbose text: found through the file layer (the current folder, the
// archives, the search folders), else beside the program, where the build
// puts it. Loading from the program's folder must not move the current
// folder there.
static void load_verbose(void) {
  if (code_window_load_text("QUIXPLOT.TXT")) return;
  if (!program_folder[0]) return;
  std::string p = program_folder;
  if (p.back() != '/' && p.back() != '\\') p += '/';
  p += "QUIXPLOT.TXT";
  char cwd[4096];
  bool have_cwd = getcwd(cwd, sizeof cwd) != nullptr;
  code_window_load_text(p.c_str());
  if (have_cwd && chdir(cwd) != 0) {
    // The folder could not be restored; nothing else depends on it here.
  }
}

void help_window_toggle(int value) {
  char title[64];
  help_title_line(title, sizeof title);
  for (code_window *w = code_window_list.next; w && w != &code_window_list; w = w->next) {
    if (strcmp(w->title, title) != 0 && strcmp(w->title, "QUIXPLOT.TXT") != 0) continue;
    code_window *was = active_code_window;
    if (w == was) {
      code_window_close();
    } else {
      active_code_window = w;
      code_window_close();
      // The window that was active stays active (unless the close was
      // cancelled and the help window is still there).
      for (code_window *v = code_window_list.next; v != &code_window_list; v = v->next)
        if (v == was) active_code_window = was;
    }
    return;
  }
  code_window *before = active_code_window;
  code_window_new(0);
  code_window *w = active_code_window;
  if (!w || w == before) return;  // no memory: nothing opens
  if (value == 1) {
    load_verbose();
  } else {
    snprintf(w->title, sizeof w->title, "%s", title);
    text_set(w, help_brief_text, (int32_t)strlen(help_brief_text));
    w->cursor = 0;
  }
  w->kind = KIND_HELP;
  w->title_colour = 0xA0A020;
  w->flags = 0;
  w->unsaved = 0;
  script_loaded = 0;
}
