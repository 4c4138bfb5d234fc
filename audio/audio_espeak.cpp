// The speech engine over espeak-ng: synthesis on a thread of its own, its
// samples queued to an SDL device of their own (audio_sdl.cpp). The voice is
// chosen by the attributes of the `defvoice` setting ("name=...;language=...;
// gender=...;age=..."); when none matches, espeak-ng's default voice speaks.
#include <espeak-ng/speak_lib.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "audio/audio_local.h"
#include "settings/settings.h"

namespace {
struct utterance {
  std::string text;  // UTF-8
  uint32_t generation;
};
}  // namespace

static std::mutex queue_lock;
static std::deque<utterance> queue;
static std::atomic<uint32_t> generation;  // an interrupting text starts a new one
static uint32_t speaking_generation;
static plat_event wake;
static plat_thread *speaker;
static std::atomic<int> speaker_quit;
// espeak-ng's sample rate once it is initialised, 0 before. The library is
// initialised once per process and never terminated: after a second
// espeak_Initialize, espeak_Terminate waits for ever on its own threads. So
// closing stops only our speaker thread and device, and a later open finds
// the engine ready.
static int sample_rate;

// Windows-1252 text (the scripts' own) to UTF-8.
static std::string to_utf8(const char *s) {
  static const uint16_t cp1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string out;
  for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
    unsigned c = *p;
    if (c >= 0x80 && c < 0xA0) c = cp1252[c - 0x80];
    if (c < 0x80) {
      out += (char)c;
    } else if (c < 0x800) {
      out += (char)(0xC0 | c >> 6);
      out += (char)(0x80 | (c & 0x3F));
    } else {
      out += (char)(0xE0 | c >> 12);
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Samples as they are made; a non-zero result stops the text (it was cut off).
static int synth_callback(short *wav, int n, espeak_EVENT *) {
  if (speaking_generation != generation.load() || speaker_quit.load()) return 1;
  if (wav && n > 0) aout_voice_queue(wav, n);
  return 0;
}

static int speaker_main(void *) {
  while (!speaker_quit.load()) {
    utterance u;
    {
      std::lock_guard<std::mutex> lock(queue_lock);
      if (!queue.empty()) {
        u = queue.front();
        queue.pop_front();
        // A device that went away while open (its sound server restarted,
        // a headset came or went) is opened again for the next text, as the
        // outputs are at the next compile that wants sound. Under the lock,
        // so no interrupting text clears the device meanwhile.
        if (aout_voice_lost() && aout_voice_open(sample_rate) != 0) aout_report_failure("speech output");
      }
    }
    if (u.text.empty()) {
      plat_event_wait(&wake, 100);
      continue;
    }
    if (u.generation != generation.load()) continue;  // cut off before it began
    speaking_generation = u.generation;
    espeak_Synth(u.text.c_str(), u.text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
  }
  return 0;
}

// "name=x;language=y;gender=female;age=30" (the attribute syntax of the
// setting) as espeak-ng voice properties.
static void choose_voice(const char *attributes) {
  // The default voice. Finding "en" by name lists the voice folders; where
  // that listing fails (a 32-bit program on a file system with 64-bit inode
  // numbers), the English voice file is loaded by its path instead.
  if (espeak_SetVoiceByName("en") != EE_OK) espeak_SetVoiceByName("gmw/en");
  std::string name, language;
  espeak_VOICE v = {};
  std::string a = attributes ? attributes : "";
  size_t at = 0;
  while (at < a.size()) {
    size_t end = a.find(';', at);
    if (end == std::string::npos) end = a.size();
    std::string item = a.substr(at, end - at);
    size_t eq = item.find('=');
    if (eq != std::string::npos) {
      std::string key = item.substr(0, eq), value = item.substr(eq + 1);
      for (auto &c : key) c = (char)tolower((unsigned char)c);
      if (key == "name") name = value;
      else if (key == "language") language = value;
      else if (key == "gender") v.gender = strcasecmp(value.c_str(), "female") == 0 ? 2 : 1;
      else if (key == "age") v.age = (unsigned char)atoi(value.c_str());
    }
    at = end + 1;
  }
  // A name espeak-ng knows picks that voice; other attributes pick by
  // properties; anything it does not know leaves the default voice.
  if (!name.empty() && espeak_SetVoiceByName(name.c_str()) == EE_OK) return;
  if (language.empty() && !v.gender && !v.age) return;
  v.languages = language.empty() ? nullptr : language.c_str();
  espeak_SetVoiceByProperties(&v);
}

int speech_engine_open(void) {
  if (sample_rate <= 0) sample_rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 200, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (sample_rate <= 0) return -1;
  espeak_SetSynthCallback(synth_callback);
  choose_voice(app_settings.defvoice);
  plat_event_create(&wake);
  speaker_quit.store(0);
  speaker = plat_thread_create(speaker_main, nullptr, 0);
  if (!speaker) {
    plat_event_destroy(&wake);
    return -1;
  }
  // No device: the text is still spoken, to nobody.
  if (aout_voice_open(sample_rate) != 0) aout_report_failure("speech output");
  return 0;
}

int speech_output_lost(void) {
  std::lock_guard<std::mutex> lock(queue_lock);  // the speaker opens it again under the lock
  return aout_voice_lost();
}

int speech_engine_say(const char *text, int queued) {
  utterance u;
  u.text = to_utf8(text);
  {
    std::lock_guard<std::mutex> lock(queue_lock);
    if (!queued) {
      queue.clear();
      generation++;
      aout_voice_clear();
    }
    u.generation = generation.load();
    queue.push_back(u);
  }
  plat_event_set(&wake);
  return 0;
}

void speech_engine_close(void) {
  if (!speaker) return;
  speaker_quit.store(1);
  generation++;  // whatever is being said stops at its next samples
  plat_event_set(&wake);
  plat_thread_join(speaker);
  speaker = nullptr;
  {
    std::lock_guard<std::mutex> lock(queue_lock);
    queue.clear();
  }
  aout_voice_close();
  plat_event_destroy(&wake);
}
