// MIDI input and output, the song player and speech join the library with
// their back ends; until then audio opens no MIDI port and no speech engine.
#include "audio/audio_local.h"

void midi_input_open(void) {}
void midi_shutdown(void) {}
void midi_song_stop(void) {}
void playnote_all_notes_off(void) {}
void playnote_close(void) {}
void speech_release(void) {}
void music_provide_builtins(void) {}
