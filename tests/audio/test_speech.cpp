// Speech: playtext's format rules, interrupting and queued texts through a
// sink the test reads, a compiled script's call, and espeak-ng itself.
#include "audio/audio_test.h"
#include "tests/audio/audio_test_util.h"

namespace {

struct said {
  std::string text;
  int queued;
};
static std::vector<said> heard;
static void sink(const char *text, int queued) { heard.push_back({text, queued}); }

struct SpeechTest : ::testing::Test {
  void SetUp() override {
    at::host_table_ready();
    heard.clear();
    speech_sink = sink;
  }
  void TearDown() override {
    speech_sink = nullptr;
    speech_release();
  }
};

TEST(SpeechFormat, OnlyDoubleConversionsAreAllowed) {
  struct {
    const char *format;
    int conversions;
  } cases[] = {{"%g", 1},   {"%5.2f and %e", 2}, {"100%% sure", 0}, {"%-+ #08.3G", 1}, {"%lf", 1},
               {"%d", -1},  {"%*g", -1},         {"%Lf", -1},       {"%s", -1},        {"%x", -1},
               {"%n", -1},  {"%p", -1},          {"%c", -1},        {"%hg", -1},       {"50%", -1},
               {"%.*f", -1}};
  for (auto &c : cases) EXPECT_EQ(speech_count_conversions(c.format), c.conversions) << c.format;
}

TEST(SpeechFormat, FormatsEachConversionWithItsDouble) {
  struct {
    const char *format;
    std::vector<double> args;
    const char *expected;
  } cases[] = {
      {"%g apples", {3.5}, "3.5 apples"},
      {"100%% sure of %g", {2}, "100% sure of 2"},
      {"%5.1f|%e", {1.25, 1000}, "  1.2|1.000000e+03"},
      {"%d apples", {3}, "invalid %"},
      {"%g and %g", {1}, "invalid %"},  // more conversions than arguments
      {"no numbers", {}, "no numbers"},
  };
  for (auto &c : cases) {
    char out[2048];
    speech_format(out, sizeof out, c.format, c.args.data(), (int)c.args.size());
    EXPECT_STREQ(out, c.expected) << c.format;
  }
  // At most 2047 characters are kept.
  std::string longer(3000, 'a');
  char out[2048];
  speech_format(out, sizeof out, longer.c_str(), nullptr, 0);
  EXPECT_EQ(strlen(out), 2047u);
}

TEST_F(SpeechTest, PlaytextSpeaksThroughTheSinkAndACommaQueues) {
  EXPECT_EQ(playtext("%g apples", 3.5), 1);
  EXPECT_EQ(playtext(",then %g pears", 2.0), 1);
  EXPECT_EQ(playtext("%d", 1.0), 1);
  EXPECT_EQ(playtext(nullptr), -1);
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].text, "3.5 apples");
  EXPECT_EQ(heard[0].queued, 0);
  EXPECT_EQ(heard[1].text, "then 2 pears");
  EXPECT_EQ(heard[1].queued, 1);
  EXPECT_EQ(heard[2].text, "invalid %");
}

TEST_F(SpeechTest, AScriptsPlaytextPassesItsNumbers) {
  void *e = at::compile("() playtext(\"%g and %g\", 1.5, 7)");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(((double (*)(double))e)(0), 1);
  quix_free_program(e);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].text, "1.5 and 7");
}

// espeak-ng itself (no sink): it takes the text and speaks it (the disk
// driver keeps the samples), a comma-queued one, and an interruption;
// release stops whatever it is saying. Released and opened again, three
// times in one process, it still speaks and its release still returns
// (espeak-ng itself cannot be terminated twice).
TEST(Speech, EspeakTakesTheText) {
  at::host_table_ready();
  speech_sink = nullptr;
  snprintf(app_settings.defvoice, sizeof app_settings.defvoice, "name=no such voice");
  for (int round = 0; round < 3; round++) {
    std::string file = at::use_disk_driver("speech.raw");
    EXPECT_EQ(speak_text("hello"), 1);
    EXPECT_EQ(speech_available(), 1);
    bool spoken = false;
    for (double give_up = plat_seconds() + 60; !spoken && plat_seconds() < give_up; plat_sleep_ms(50)) {
      std::vector<uint8_t> d = test_read_bytes(file);
      for (size_t i = 0; i + 1 < d.size() && !spoken; i += 2) spoken = d[i] | d[i + 1];
    }
    EXPECT_TRUE(spoken) << "no samples reached the speech device in round " << round;
    at::use_dummy_driver();
    EXPECT_EQ(speak_text(",and then some"), 1);
    EXPECT_EQ(speak_text("stop that"), 1);
    speech_release();
    EXPECT_EQ(speech_available(), 0);
  }
  EXPECT_EQ(speak_text(nullptr), 0);
}

}  // namespace
