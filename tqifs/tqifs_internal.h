// Shared between the files of tqifs only.
#pragma once

void tqifs_build_choice(void);   // the High Speed map lookup, after tqifs_prepare
