// The synth voice thread and the audio shutdown steps.
#include "audio/audio.h"
#include "platform/platform.h"

#include <cerrno>
#include <semaphore.h>
#include <pthread.h>

volatile int synth_voice_state;
volatile int synth_voice_hold;
static int voice_count;

// The thread's two auto-reset events (request, done) as semaphores that
// never count past one. A condition variable is avoided here: under
// qemu-user, glibc's condition-variable signal could hang at exit.
struct auto_event {
  sem_t sem;
  auto_event() { sem_init(&sem, 0, 0); }
  void signal() {
    int v = 0;
    sem_getvalue(&sem, &v);
    if (v == 0) sem_post(&sem);
  }
  void wait() {
    while (sem_wait(&sem) != 0 && errno == EINTR) {}
  }
};
static auto_event request_event, done_event;
static pthread_t voice_thread;
static bool thread_started;
static int rounds;

static void* synth_voice_thread(void*) {
  // The active compiler's floating-point state: 53-bit precision, nearest.
  plat_x87_load_cw(0x027F);
  for (;;) {
    request_event.wait();
    if (synth_voice_state == 2) break;
    rounds++;
    done_event.signal();
  }
  return nullptr;
}

int synth_voice_start(void) {
  if (thread_started) return 0;
  synth_voice_state = 1;
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setstacksize(&a, 1 << 20);
  int r = pthread_create(&voice_thread, &a, synth_voice_thread, nullptr);
  pthread_attr_destroy(&a);
  if (r != 0) {
    synth_voice_state = 0;
    return -1;
  }
  thread_started = true;
  return 0;
}

void synth_voice_request(void) {
  if (!thread_started) return;
  request_event.signal();
  done_event.wait();
}

int synth_voice_rounds(void) { return rounds; }

void synth_voice_stop(void) {
  if (!thread_started) return;
  synth_voice_state = 2;
  request_event.signal();
  pthread_join(voice_thread, nullptr);
  thread_started = false;
  synth_voice_state = 0;
}

void synth_voice_release_all(void) { voice_count = 0; }

// No song stream, output device or cache exists yet: nothing is open.
void midi_song_stop(void) {}
void sound_cache_clear(void) {}
void audio_shutdown_step(void) { sound_cache_clear(); }
