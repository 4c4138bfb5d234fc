// Test hooks of the IDE: what tests put in the place of the user or the
// machine, and what they read back of what the dialogs did. Nothing in the
// programs calls them: tests include this header, and the IDE's files that
// define the hooks.
#pragma once

#include "ide/ide.h"

// ---- file dialogs -----------------------------------------------------------
// The names the next file dialogs answer with, in order; an empty name
// cancels. While none is left, the dialogs are shown.
void file_dialog_script(const char *const *names, int count);
// How many dialogs were answered by script or drawn, and the title and
// start name of the last one.
int ide_file_dialog_count(void);
const char *ide_file_dialog_last_title(void);
const char *ide_file_dialog_last_initial(void);

// ---- the colour dialog ------------------------------------------------------
// The colours the next colour dialogs answer with, in order; a negative
// entry cancels. While none is left, the dialog is shown.
void colour_dialog_script(const int *colours, int count);
int ide_colour_dialog_count(void);  // the colour dialogs asked for so far

// ---- the drawn dialogs' loop ------------------------------------------------
// Called each time a drawn dialog or box has been presented (null: none), so
// that a test can read what it shows while it is open.
void ide_dialog_shown_hook(void (*hook)(void));

// ---- message boxes ----------------------------------------------------------
// Draws the box of ide_message_box into frame_target as it shows there, with
// button `marked` (an index; -1 the first) marked.
void ide_message_box_draw(const char *text, const char *caption, int kind, int marked);

// ---- standalone programs ----------------------------------------------------
// The program file make_standalone_exe copies (null: the running program,
// /proc/self/exe).
extern const char *standalone_source_path;
