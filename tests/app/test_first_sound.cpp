// Sound and song files as users' tools write them (tests/audio/fixtures,
// made by its make-fixtures.sh), in the workbench as a user starts it: no
// settings file (the defaults: Zemscript, 48000 Hz, the start-up note 60,
// 4-tap sampling). `quixplot /defwav:X.wav x.oc` with the "(x)" script
// snd(x)*2 puts the file in sound slot 0, and F6 captures the instrument to
// a WAV file: at note 60 and the file's own 48000 Hz the capture plays the
// slot sample for sample. A "()" script plays a song with System Exclusive.
#include "tests/app/first_use.h"
#include "tests/audio/wav_fixtures.h"

namespace {

struct FirstSound : FirstUse {
  // The fixtures, from the folder the test started in (start-up moves it).
  std::string fixtures;
  void SetUp() override {
    FirstUse::SetUp();
    fixtures = std::string(old_cwd) + "/../audio/fixtures";
  }
  // The file copied beside the script, the script written, the program
  // started with these arguments.
  void start_with(const std::string& file, const std::string& script, std::vector<const char*> args) {
    W = 320, H = 200;
    std::string bytes = test_read_text(fixtures + "/" + file);
    ASSERT_NE(bytes, "<missing>") << file;
    ASSERT_TRUE(qp_spit(dir + "/" + file.substr(file.rfind('/') + 1), bytes));
    ASSERT_TRUE(qp_spit(dir + "/x.oc", crlf(script)));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::vector<const char*> a = {"/win", "/320x200"};
    a.insert(a.end(), args.begin(), args.end());
    a.push_back("x.oc");
    start(nullptr, a);
  }
  // F6 as the frame loop takes it (its latch), the save dialog answered
  // with a name: the captured samples (16-bit mono at 48000 Hz).
  std::vector<int16_t> capture() {
    std::string out = dir + "/captured.wav";
    const char* names[] = {out.c_str()};
    file_dialog_script(names, 1);
    int boxes = plat_message_box_count();
    key_states.latch[SC_F6] = 3;
    pass();
    EXPECT_EQ(plat_message_box_count(), boxes) << "a capture message: " << plat_message_box_text(boxes);
    std::string w = test_read_text(out);
    std::vector<int16_t> s;
    if (w.size() < 44 || w.compare(0, 4, "RIFF") != 0) {
      ADD_FAILURE() << "no capture";
      return s;
    }
    EXPECT_EQ(qp_le16(w, 22), 1);
    EXPECT_EQ(qp_le32(w, 24), 48000u);
    for (size_t at = 44; at + 2 <= w.size(); at += 2) s.push_back((int16_t)qp_le16(w, at));
    return s;
  }
  // The capture against the slot's rule applied to sox's reading: the same
  // length (the capture ends at the last sample that is not 0) and each
  // sample within 2.
  void expect_sox(const std::vector<int16_t>& got, const std::vector<int>& want) {
    ASSERT_EQ(want.size(), 960u);
    size_t sounding = want.size();
    while (sounding > 0 && want[sounding - 1] == 0) sounding--;
    EXPECT_NEAR((double)got.size(), (double)sounding, 1.0);
    std::vector<int> head(want.begin(), want.begin() + std::min(got.size(), want.size()));
    EXPECT_EQ(wavfx::first_off_by_more_than_2(got.data(), head), -1);
    int peak = 0;
    for (int16_t v : got) peak = std::max(peak, std::abs((int)v));
    EXPECT_GT(peak, 2000);  // the tone (ffmpeg's at an eighth of full scale), not silence
  }
};

struct DefaultSound : FirstSound, ::testing::WithParamInterface<wavfx::fixture> {};

// Every kind of WAV in sound slot 0 by /defwav. A file that is read plays
// as sox reads it; one that is refused leaves slot 0 as a missing file
// does: the default sine.
TEST_P(DefaultSound, DefwavPlaysInTheXScriptAsSoxReadsIt) {
  const wavfx::fixture& f = GetParam();
  SCOPED_TRACE(f.kind);
  std::string name = std::string(f.name) + ".wav", option = "/defwav:" + name;
  start_with("wav/" + name, "(x)\nsnd(x)*2\n", {option.c_str()});
  ASSERT_EQ(func_mode, MODE_X);
  ASSERT_EQ(active_program.compiler, 1);
  if (!f.channels) {
    EXPECT_EQ(snd_slots[0].count, 32);
    EXPECT_EQ(snd_slots[0].rate, 32 * 256 / (2 * M_PI));
    EXPECT_EQ(snd_count, 1);
    return;
  }
  ASSERT_EQ(snd_slots[0].count, 960);
  EXPECT_EQ(snd_slots[0].channels, f.channels);
  expect_sox(capture(), wavfx::slot_mix(wavfx::sox_reading(fixtures + "/wav", f), f.channels));
}

INSTANTIATE_TEST_SUITE_P(Tools, DefaultSound, ::testing::ValuesIn(wavfx::all()),
                         [](const ::testing::TestParamInfo<wavfx::fixture>& i) { return std::string(i.param.name); });

// A literal of the "(x)" script names the six-channel file: its slot plays
// the first two channels mixed.
TEST_F(FirstSound, ALiteralSlotPlaysSixChannelsMixed) {
  start_with("wav/six.wav", "(x)\nsnd(\"six.wav\",x)*2\n", {});
  ASSERT_EQ(snd_count, 2);
  const wavfx::fixture six = {"six", 6, ""};
  expect_sox(capture(), wavfx::slot_mix(wavfx::sox_reading(fixtures + "/wav", six), 6));
}

struct SysexSong : FirstSound, ::testing::WithParamInterface<const char*> {};

// A "()" script plays a song whose System Exclusive messages (a GM reset,
// a GM2 reverb message, a 300-byte dump, abc2midi's tuning message) are
// skipped as the messages they are: playsong ran (0 on a machine with a
// sequencer, -1 without one) and nothing was reported for them.
TEST_P(SysexSong, PlaysWithoutComplaint) {
  const char* song = GetParam();
  testing::internal::CaptureStdout();
  start_with(std::string("midi/") + song,
             std::string("()\n{\n  if (glob[0] == 0) { glob[0] = playsong(\"") + song +
                 "\", 100) + 2; }\n  refresh();\n}\n",
             {});
  frames(2);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(host_vars.glob[0] == 1 || host_vars.glob[0] == 2) << host_vars.glob[0];
  EXPECT_EQ(printed, "");
}

INSTANTIATE_TEST_SUITE_P(Tools, SysexSong, ::testing::Values("gm.mid", "dump.mid", "abc.mid"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           std::string n = i.param;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
