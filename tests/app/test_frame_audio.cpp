// The frame's audio: the keypad Enter toggle, the piano's keys reaching the
// synth voices, the sounding key marked on the on-screen piano, and the
// oscilloscope of the output.
#include "audio/audio_local.h"
#include "ide/ide.h"
#include "tests/app/frame_fixture.h"
#include "tests/app/sdl_keys.h"

namespace {

struct FrameAudio : FrameTest {
  void TearDown() override {
    menu_host.piano_enabled = 0;
    memset(key_states.down, 0, sizeof key_states.down);
    FrameTest::TearDown();
  }
  // The frame as drawn (the window itself may be smaller).
  static uint32_t fpx(int x, int y) { return frame_target.row_starts[y][x] & 0xFFFFFF; }
  static int count(uint32_t colour) {
    int n = 0;
    for (int y = 0; y < frame_target.height; y++)
      for (int x = 0; x < frame_target.width; x++) n += fpx(x, y) == colour;
    return n;
  }
};

// The output's own thread applies the events before each block; here the
// test applies them itself (on SDL's single-device drivers the platform's
// beep may hold the one device), and writes the output the oscilloscope shows.
TEST_F(FrameAudio, PianoKeysPlayAndShowTheirNotes) {
  open_display(800, 200);
  set_script("(x) sin(x)");
  frame();
  ASSERT_NE(active_program.entry, nullptr);
  synth_voice_count = 0;
  midi_event_flush();
  key_states.latch[SC_KP_ENTER] = 3;  // keypad Enter: the piano comes on
  frame();
  EXPECT_EQ(menu_host.piano_enabled, 1);
  key_states.down[0x10] = 1;  // Q: note 60
  key_states.latch[0x10] = 3;
  frame();
  midi_events_to_voices();
  ASSERT_GE(synth_note_map[60], 0);
  EXPECT_EQ(key_states.latch[0x10] & 4, 4);  // marked as sounding
  // The stream stays parked meanwhile: a top-up in the frame would write the
  // real output (silence here: no voice thread) over the pattern whenever the
  // device has drained the ring far enough.
  audio_park();
  for (int i = 0; i < SCOPE_RING_SIZE; i++) scope_ring[i] = (int16_t)(std::sin(i * 0.05) * 3492);
  frame();
  audio_unpark();
  EXPECT_GT(count(0xFF4040), 50);  // the key of note 60
  // The trace leaves the middle row by the amplitude (3492 of 32768).
  int off_middle = 0;
  for (int x = 0; x < W; x++)
    for (int y = 0; y < H - 96; y++)
      if (fpx(x, y) == 0xFFFFFF && std::abs(y - H / 2) >= 8) off_middle++;
  EXPECT_GT(off_middle, 20);
  key_states.down[0x10] = 0;  // released: the note stops
  key_states.latch[0x10] &= ~1;
  frame();
  midi_events_to_voices();
  EXPECT_EQ(synth_voice_count, 0);
  EXPECT_EQ(synth_note_map[60], -1);
  key_states.latch[SC_KP_ENTER] = 3;
  frame();
  EXPECT_EQ(menu_host.piano_enabled, 0);
}

// The piano's keys as keystrokes shorter than a frame, delivered as SDL
// events before the frame runs: keypad Enter turns the piano on and off, a
// note key sounds for one frame and ends with the next, keypad minus and
// plus move the octave. What was typed while the editor had the keys plays
// nothing when a compile makes the piano play.
TEST_F(FrameAudio, PianoTakesTapsShorterThanAFrame) {
  const SDL_Scancode q = SDL_SCANCODE_Q, minus = SDL_SCANCODE_KP_MINUS, plus = SDL_SCANCODE_KP_PLUS;
  auto frame_and_voices = [&] {
    frame();
    while (read_key_event()) {}  // no editor here to read them
    midi_events_to_voices();
  };
  piano_octave_shift = 0;
  set_script("(x,y) x");
  frame();
  menu_host.piano_enabled = 1;  // on, but a 2D script leaves the keys to the editor
  qp_deliver_keystroke({{minus, true}, {minus, false}, {q, true}, {q, false}});
  frame_and_voices();
  set_script("(x) sin(x)");
  frame_and_voices();
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  synth_voice_count = 0;
  midi_event_flush();
  frame_and_voices();
  EXPECT_EQ(piano_octave_shift, 0);
  EXPECT_EQ(synth_note_map[60], -1);

  qp_deliver_keystroke({{q, true}, {q, false}});
  frame_and_voices();
  EXPECT_GE(synth_note_map[60], 0);  // Q: note 60
  frame_and_voices();
  EXPECT_EQ(synth_note_map[60], -1);
  EXPECT_EQ(key_states.latch[0x10], 0);
  qp_deliver_keystroke({{minus, true}, {minus, false}});
  frame_and_voices();
  EXPECT_EQ(piano_octave_shift, -12);
  qp_deliver_keystroke({{plus, true}, {plus, false}, {plus, true}, {plus, false}});
  frame_and_voices();
  EXPECT_EQ(piano_octave_shift, 0);  // one press a frame: the latch keeps no count
  qp_deliver_keystroke({{SDL_SCANCODE_KP_ENTER, true}, {SDL_SCANCODE_KP_ENTER, false}});
  frame_and_voices();
  EXPECT_EQ(menu_host.piano_enabled, 0);
  qp_deliver_keystroke({{SDL_SCANCODE_KP_ENTER, true}, {SDL_SCANCODE_KP_ENTER, false}});
  frame_and_voices();
  EXPECT_EQ(menu_host.piano_enabled, 1);
  piano_octave_shift = 0;
}

// The exit command lets go of the program before it frees it: the graph
// pool's threads have ended, the program is gone, and a note played after it
// starts no voice (nothing could play it).
TEST_F(FrameAudio, ExitEndsThePoolAndFreesTheProgramTheVoicesPlay) {
  set_script("(x) sin(x)");
  frame();
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  ASSERT_NE(graph_pool.threads[0], nullptr);
  code_window_free_all();  // no save prompts
  app_quitting = 0;
  int cancel = 1;
  app_exit_command(&cancel);
  EXPECT_EQ(cancel, 1);
  EXPECT_EQ(app_quitting, 1);
  EXPECT_EQ(graph_pool.threads[0], nullptr);
  EXPECT_EQ(active_program.entry, nullptr);
  EXPECT_EQ(synth_voice_count, 0);
  midi_event_flush();
  midi_event_post(0x90 | 60u << 8 | 64u << 16);
  midi_events_to_voices();
  EXPECT_EQ(synth_voice_count, 0);
  EXPECT_EQ(synth_note_map[60], -1);
  app_quitting = 0;
  plat_msg m;
  while (plat_peek_message(&m)) {}
  synth_notes_blocked.store(0);  // as the next compile does
}

}  // namespace
