// audio: sound, music and speech. What the application shell starts and
// stops: the synth voice thread, the MIDI song stream and the audio output.
// The voices, the mixer and the output devices come later; the thread and
// the shutdown order are in place.
#pragma once
#include <cstdint>

// The synth voice thread: 0 not started, 1 running, 2 told to quit.
extern volatile int synth_voice_state;
// Starts the thread (1 MB stack) with its two auto-reset events; 0 ok.
int synth_voice_start(void);
// Sets the state to 2, signals the request event and waits for the thread.
void synth_voice_stop(void);
// Wakes the thread for one round of voice work.
void synth_voice_request(void);
// Rounds the thread has run (tests).
int synth_voice_rounds(void);
// Voice count 0, voice table marked for reset.
void synth_voice_release_all(void);
extern volatile int synth_voice_hold;

// The MIDI song stream of playsong: stops and frees it when one is open.
void midi_song_stop(void);
// At exit: MIDI shutdown, audio output closed, sound cache emptied.
void audio_shutdown_step(void);
void sound_cache_clear(void);
