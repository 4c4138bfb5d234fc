// The effect mixer through the playsound built-ins: levels through the
// filter and gain, volume clamps, handles and their reuse, loops, fades,
// positioned sounds (distance, pan, ear delay) and starts from many script
// threads while the mixer runs.
#include <thread>

#include "tests/audio/audio_test_util.h"

namespace {

struct MixerTest : ::testing::Test {
  void SetUp() override {
    at::host_table_ready();
    playsoundupdate2(-1, 0);  // no handle left looping by another test
    sound_cache_clear();
    mixer_init_filter(48000);
    const float pos[3] = {0, 0, 0}, fwd[3] = {0, 0, 16}, down[3] = {0, 16, 0};
    mixer_set_listener(pos, fwd, down);  // right is +x
  }
  void TearDown() override { sound_cache_clear(); }
  static std::string flat(const char *name, int value, int n, int rate = 48000, int loop = -1) {
    std::string p = at::tmp_path(name);
    test_write_bytes(p, at::wav_bytes(rate, 1, 16, at::pcm16(std::vector<int16_t>(n, (int16_t)value)), loop));
    return p;
  }
  static std::vector<int16_t> mix(int frames) {
    std::vector<int16_t> out(2 * frames);
    mixer_mix_voices(out.data(), 4 * frames);
    return out;
  }
  // What a constant sample s gives at ear gain g (16.16), at filter phase 0.
  static int level(int s, int gain16) { return ((s * 32757) >> 16) * gain16 >> 15; }
};

TEST_F(MixerTest, AConstantSoundPlateausAtTheFilterAndGainLevel) {
  std::string f = flat("ten.wav", 10000, 9600);
  struct {
    double vol;
    int gain;
  } cases[] = {{100, 32767}, {50, 16384}, {-0.0, 0}, {70000, 32767}, {1e12, 32767}};
  for (auto &c : cases) {
    sound_cache_clear();
    playsound2(f.c_str(), c.vol);
    std::vector<int16_t> out = mix(4000);
    for (int i = 0; i < 4000; i++) {
      ASSERT_EQ(out[2 * i], level(10000, c.gain)) << "vol " << c.vol << " frame " << i;
      ASSERT_EQ(out[2 * i + 1], out[2 * i]);
    }
  }
  EXPECT_EQ(level(10000, 32767), 4997);
  EXPECT_EQ(level(10000, 16384), 2499);
}

TEST_F(MixerTest, AnEightBitFileGivesItsConvertedLevel) {
  std::string p = at::tmp_path("eight.wav");
  test_write_bytes(p, at::wav_bytes(48000, 1, 8, std::vector<uint8_t>(4800, 200)));
  playsound1(p.c_str());
  std::vector<int16_t> out = mix(1000);
  EXPECT_EQ(out[500], level((200 - 128) * 256, 32767));
}

TEST_F(MixerTest, HandlesCountUpAndAReusedHandlesOldVoicePlaysOn) {
  std::string loud = flat("loud.wav", 10000, 48000);
  std::string tick = flat("tick.wav", 0, 1);
  int h = (int)playsound1(loud.c_str());
  for (int k = 1; k < 256; k++) {
    int g = (int)playsound1(tick.c_str());
    ASSERT_EQ(g, (h + k) & 255);
    mix(16);  // the ticks end
  }
  EXPECT_EQ((int)playsound1(tick.c_str()), h);  // the 257th call: handle h again
  playsoundupdate3(h, 0, 1);  // mutes the new voice only: the old one no longer answers
  std::vector<int16_t> out = mix(100);
  EXPECT_EQ(out[100], level(10000, 32767));
  EXPECT_EQ(mixer_voice_count(), 1);
}

TEST_F(MixerTest, UpdateMutesAndFadeEnds) {
  std::string loud = flat("loud2.wav", 10000, 48000);
  int h = (int)playsound1(loud.c_str());
  mix(100);
  playsoundupdate3(h, 0, 1);
  std::vector<int16_t> out = mix(200);
  EXPECT_EQ(out[2 * 199], 0);
  EXPECT_EQ(mixer_voice_count(), 1);  // playback goes on silently
  playsoundupdate3(h, 100, 1);
  out = mix(100);
  EXPECT_EQ(out[2 * 99], level(10000, 32767));
  playsoundupdate2(h, 0);  // fades out within one block, then is gone
  out = mix(100);
  EXPECT_LT(std::abs(out[2 * 99]), 100);
  EXPECT_EQ(mixer_voice_count(), 0);
}

TEST_F(MixerTest, NegativeVolumeLoopsOnlyWithALoopPoint) {
  std::string looped = flat("looped.wav", 8000, 300, 48000, 100);
  std::string plain = flat("plain.wav", 8000, 300);
  playsound2(looped.c_str(), -100);
  playsound2(plain.c_str(), -100);
  mix(250);
  EXPECT_EQ(mixer_voice_count(), 2);
  mix(250);
  EXPECT_EQ(mixer_voice_count(), 1);  // the plain one played once
  for (int k = 0; k < 20; k++) {
    std::vector<int16_t> out = mix(97);
    for (int i = 0; i < 97; i++) ASSERT_EQ(out[2 * i], level(8000, 32767)) << k << " " << i;
  }
  EXPECT_EQ(mixer_voice_count(), 1);
  playsound2(looped.c_str(), 100);  // positive volume: once, loop point or not
  mix(1000);
  EXPECT_EQ(mixer_voice_count(), 1);
}

TEST_F(MixerTest, PositionedSoundsFollowDistanceAndPan) {
  std::string f = flat("pos.wav", 10000, 48000);
  auto ears = [&](double x, double y, double z, int *left, int *right, int *left_start, int *right_start) {
    sound_cache_clear();
    playsound6(f.c_str(), 100, 1, x, y, z);
    std::vector<int16_t> out = mix(8000);
    *left_start = *right_start = -1;
    for (int i = 0; i < 8000; i++) {
      if (*left_start < 0 && out[2 * i]) *left_start = i;
      if (*right_start < 0 && out[2 * i + 1]) *right_start = i;
    }
    *left = out[2 * 7999];
    *right = out[2 * 7999 + 1];
  };
  int l, r, ls, rs;
  ears(0, 0, 2, &l, &r, &ls, &rs);  // 32 units ahead: full gain
  EXPECT_EQ(l, level(10000, 32767));
  EXPECT_EQ(r, l);
  ears(0, 0, 4, &l, &r, &ls, &rs);  // 64 ahead: half
  EXPECT_NEAR(l, level(10000, 32767) / 2, 2);
  EXPECT_EQ(r, l);
  EXPECT_GT(ls, 0);  // farther than 32: both ears are late
  ears(4, 0, 0, &l, &r, &ls, &rs);  // straight to the right: pan 1
  EXPECT_NEAR(r, level(10000, 32767) / 2, 2);
  EXPECT_NEAR(l, r / 2, 2);
  EXPECT_GT(ls, rs);  // the far ear hears it later
  // At 45 degrees the pan is 0.71: the vectors of the listener come times 16,
  // and the right vector is of unit length, so the left ear is at 1 - 0.35.
  ears(4, 0, 4, &l, &r, &ls, &rs);
  EXPECT_NEAR((double)l / r, 1 - std::sqrt(0.5) / 2, 0.01);
}

// Script threads start effects while the mixer renders and removes them:
// every start is applied once, every voice ends, the use counts balance.
TEST_F(MixerTest, StartsFromManyThreadsAreNeitherLostNorDoubled) {
  std::string f = flat("short.wav", 1000, 50);
  const sound_sample *s = sound_cache_load(f.c_str());
  ASSERT_NE(s, nullptr);
  std::atomic<int> running{4};
  int most = 0;
  std::thread mixer([&] {
    while (running.load() > 0) {
      mix(96);
      most = std::max(most, mixer_voice_count());
    }
  });
  std::vector<std::thread> scripts;
  for (int t = 0; t < 4; t++)
    scripts.emplace_back([&] {
      for (int k = 0; k < 200; k++) {
        playsound1(f.c_str());
        if (k % 16 == 0) std::this_thread::yield();
      }
      running--;
    });
  for (auto &t : scripts) t.join();
  mixer.join();
  for (int k = 0; k < 100 && mixer_voice_count() > 0; k++) mix(96);
  mix(96);
  EXPECT_EQ(mixer_voice_count(), 0);
  EXPECT_EQ(s->use_count, 0);
  EXPECT_LE(most, 256);
}

}  // namespace
