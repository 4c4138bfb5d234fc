// Threads and suspension by signal.
//
// A suspension is a count and a generation. The suspender raises the count;
// on 0 -> 1 it starts a new generation and sends PLAT_SUSPEND_SIGNAL. The
// target's handler (on the target thread) either parks at once, or, when the
// thread is inside a busy section, marks the suspension pending so that the
// thread parks in plat_busy_leave. Parking first acknowledges the generation
// (the suspender waits for that) and then sleeps on the wake semaphore for as
// long as the count is above 0. Because parking tests the count, a stale wake
// token or a late signal does no harm; because the suspender waits for its own
// generation, a stale acknowledgement does none either. Both semaphore calls
// are async-signal-safe. The busy flag and the pending flag are only touched
// by the thread itself and its own handler, so they need no atomics.
#include "platform/platform.h"
#include "platform/plat_internal.h"
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

struct plat_thread {
  pthread_t tid;
  int (*fn)(void *);
  void *arg;
  int result;
  int adopted;                  // a thread not made here (plat_thread_self)
  pthread_mutex_t ctl;          // suspender side, and the thread's end
  volatile int32_t count;       // suspension count
  volatile int32_t gen;         // bumped on every 0 -> 1 of count
  volatile int32_t parked_gen;  // generation the thread last stopped for
  volatile int32_t parked_at;   // PLAT_PARKED_*
  volatile int32_t finished;    // fn has returned; the thread runs no more of our code
  uint32_t os_tid;              // kernel thread id, for the signal handler
  uint32_t tcb;                 // the thread's TCB address (%gs:0)
  sem_t wake;                   // posted by resume when count reaches 0
  sem_t parked;                 // posted by the thread when it stops
};

thread_local constinit plat_busy_state plat_busy = {0, 0};
static thread_local plat_thread *tls_self = nullptr;

static void ack(plat_thread *t, int where) {
  t->parked_at = where;
  __atomic_store_n(&t->parked_gen, __atomic_load_n(&t->gen, __ATOMIC_SEQ_CST), __ATOMIC_SEQ_CST);
  sem_post(&t->parked);
}

static void park(plat_thread *t, int where) {
  int saved = errno;
  // A resume followed at once by a new suspension may find us still here: we
  // then never ran, and acknowledge the new generation from where we are.
  while (__atomic_load_n(&t->count, __ATOMIC_SEQ_CST) > 0) {
    if (__atomic_load_n(&t->parked_gen, __ATOMIC_SEQ_CST) !=
        __atomic_load_n(&t->gen, __ATOMIC_SEQ_CST))
      ack(t, where);
    sem_wait(&t->wake);  // EINTR or a stale token: the count decides
  }
  t->parked_at = PLAT_PARKED_NONE;
  errno = saved;
}

// Signal handlers and qemu-user. Faults of qemu-user's i386 emulation (7.2
// at least) make a plain return from a handler unsafe there:
// - the x87 registers of code interrupted asynchronously come back
//   initialised, which breaks generated code stopped with values on the x87
//   stack;
// - there is one descriptor table for all threads, and sigreturn reloads %gs
//   from it, so the thread comes back with the thread-local storage of
//   whichever thread wrote its TLS descriptor last; the table entry is
//   written in two halves, so a reload that races a write may even yield a
//   base that points nowhere.
// A probe at start-up tells whether TLS descriptors are shared like that.
// Where they are not (a real kernel), the handler returns plainly. Where
// they are, the handler finds its thread by the kernel's thread id (not
// through TLS), rewrites its descriptor and reloads %gs before it touches
// TLS, and returns through a small trampoline. The handler runs on the
// thread's alternate signal stack, so the signal frame is not on the
// thread's own stack; there, below the interrupted stack pointer (free space
// under the i386 ABI), it leaves the x87 image the frame recorded, the TCB
// address and the return address. The trampoline reloads the x87 image,
// repairs %gs the same way (never reading through %gs first: after the
// emulator's reload it may point nowhere) and returns with all registers and
// flags as interrupted. Descriptor writes and reloads take one spin lock,
// with the suspension signal blocked, so they never tear each other.
#define PLAT_STR2(x) #x
#define PLAT_STR(x) PLAT_STR2(x)
#define PLAT_SUSPEND_SIGNAL_BIT 0x800  // 1 << (SIGUSR2 - 1), as the kernel's mask word has it
static_assert(PLAT_SUSPEND_SIGNAL == 12, "the mask bit above assumes SIGUSR2 = 12");
extern "C" void plat_tls_repair(uint32_t tcb);
extern "C" int plat_tls_probe_shared(uint32_t tcb);
extern "C" void plat_signal_return_trampoline(void);
extern "C" {
__attribute__((used)) volatile uint32_t plat_tls_lock = 0;
}
__asm__(
    ".text\n"
    // plat_tls_repair(tcb): with the suspension signal blocked and the lock
    // held, write this thread's descriptor (set_thread_area) and reload %gs.
    ".p2align 4\n"
    ".globl plat_tls_repair\n"
    ".type plat_tls_repair, @function\n"
    "plat_tls_repair:\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  call 0f\n"                     // the lock's address, position-independent
    "0:\n"
    "  popl %edi\n"
    "  leal plat_tls_lock-0b(%edi), %edi\n"
    "  subl $32, %esp\n"              // [0] user_desc 16, [16] new mask 8, [24] old mask 8
    "  movl $0, 20(%esp)\n"
    "  movl $" PLAT_STR(PLAT_SUSPEND_SIGNAL_BIT) ", 16(%esp)\n"
    "  movl $175, %eax\n"             // rt_sigprocmask(SIG_BLOCK, new, old, 8)
    "  movl $0, %ebx\n"
    "  leal 16(%esp), %ecx\n"
    "  leal 24(%esp), %edx\n"
    "  movl $8, %esi\n"
    "  int $0x80\n"
    "1:\n"
    "  movl $1, %eax\n"
    "  xchgl %eax, (%edi)\n"
    "  testl %eax, %eax\n"
    "  jz 2f\n"
    "  pause\n"
    "  jmp 1b\n"
    "2:\n"
    "  movw %gs, %ax\n"
    "  movzwl %ax, %eax\n"
    "  shrl $3, %eax\n"
    "  movl %eax, 0(%esp)\n"          // entry_number
    "  movl 48(%esp), %eax\n"
    "  movl %eax, 4(%esp)\n"          // base_addr = tcb
    "  movl $0xfffff, 8(%esp)\n"      // limit
    "  movl $0x51, 12(%esp)\n"        // seg_32bit, limit_in_pages, useable
    "  movl %esp, %ebx\n"
    "  movl $243, %eax\n"             // set_thread_area
    "  int $0x80\n"
    "  movw %gs, %ax\n"
    "  movw %ax, %gs\n"
    "  movl $0, (%edi)\n"
    "  movl $175, %eax\n"             // rt_sigprocmask(SIG_SETMASK, old, NULL, 8)
    "  movl $2, %ebx\n"
    "  leal 24(%esp), %ecx\n"
    "  xorl %edx, %edx\n"
    "  movl $8, %esi\n"
    "  int $0x80\n"
    "  addl $32, %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  ret\n"
    ".size plat_tls_repair, .-plat_tls_repair\n"
    // plat_tls_probe_shared(tcb): reload %gs from the table; 1 (and %gs
    // repaired) when it no longer reads this thread's TCB.
    ".p2align 4\n"
    ".globl plat_tls_probe_shared\n"
    ".type plat_tls_probe_shared, @function\n"
    "plat_tls_probe_shared:\n"
    "  movw %gs, %ax\n"
    "  movw %ax, %gs\n"
    "  movl 4(%esp), %eax\n"
    "  cmpl %gs:0, %eax\n"
    "  jne 1f\n"
    "  xorl %eax, %eax\n"
    "  ret\n"
    "1:\n"
    "  pushl %eax\n"
    "  call plat_tls_repair\n"
    "  addl $4, %esp\n"
    "  movl $1, %eax\n"
    "  ret\n"
    ".size plat_tls_probe_shared, .-plat_tls_probe_shared\n"
    ".p2align 4\n"
    ".globl plat_signal_return_trampoline\n"
    ".type plat_signal_return_trampoline, @function\n"
    "plat_signal_return_trampoline:\n"  // esp -> [x87 image 108][tcb][eip]
    "  frstor (%esp)\n"
    "  leal 108(%esp), %esp\n"         // esp -> [tcb][eip]
    "  pushfl\n"
    "  pushal\n"                       // esp -> [regs 32][eflags][tcb][eip]
    "  pushl 36(%esp)\n"
    "  call plat_tls_repair\n"
    "  addl $4, %esp\n"
    "  popal\n"
    "  popfl\n"
    "  leal 4(%esp), %esp\n"
    "  ret\n"
    ".size plat_signal_return_trampoline, .-plat_signal_return_trampoline\n");

static uint32_t read_tcb(void) {
  uint32_t tcb;
  __asm__ volatile("movl %%gs:0, %0" : "=r"(tcb));
  return tcb;
}

static uint32_t raw_gettid(void) {
  uint32_t r;
  __asm__ volatile("int $0x80" : "=a"(r) : "a"(SYS_gettid) : "memory");
  return r;
}

// Threads that can receive the suspension signal, found by kernel thread id.
enum { kMaxThreads = 1024 };
static plat_thread *volatile thread_registry[kMaxThreads];

static void registry_add(plat_thread *t) {
  for (int i = 0; i < kMaxThreads; i++) {
    plat_thread *expect = nullptr;
    if (__atomic_compare_exchange_n(&thread_registry[i], &expect, t, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST))
      return;
  }
}

static void registry_remove(plat_thread *t) {
  for (int i = 0; i < kMaxThreads; i++) {
    plat_thread *expect = t;
    if (__atomic_compare_exchange_n(&thread_registry[i], &expect, nullptr, false,
                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
      return;
  }
}

static plat_thread *registry_find(uint32_t os_tid) {
  for (int i = 0; i < kMaxThreads; i++) {
    plat_thread *t = __atomic_load_n(&thread_registry[i], __ATOMIC_SEQ_CST);
    if (t && t->os_tid == os_tid) return t;
  }
  return nullptr;
}

// Called on the thread itself: from now on its suspension handler finds it.
static void register_self(plat_thread *t) {
  plat_ensure_alt_stack();
  t->os_tid = raw_gettid();
  t->tcb = read_tcb();
  registry_add(t);
}

// Before a thread ends: a late suspension signal stays blocked for good.
static void unregister_self(plat_thread *t) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, PLAT_SUSPEND_SIGNAL);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  registry_remove(t);
}

enum { kFsaveSize = 108 };

static int tls_shared = 0;  // TLS descriptors shared by all threads (qemu-user)

static void return_through_trampoline(ucontext_t *uc, uint32_t tcb) {
  const void *image = uc->uc_mcontext.fpregs;
  if (!image) return;
  // Only when the frame is elsewhere: on the thread's stack the block would
  // overwrite the frame we are about to return through.
  stack_t ss;
  if (sigaltstack(nullptr, &ss) != 0 || !(ss.ss_flags & SS_ONSTACK)) return;
  greg_t *r = uc->uc_mcontext.gregs;
  uint32_t sp = (uint32_t)r[REG_ESP];
  sp -= 4;
  *(uint32_t *)sp = (uint32_t)r[REG_EIP];
  sp -= 4;
  *(uint32_t *)sp = tcb;
  sp -= kFsaveSize;
  // Copy with string moves: the handler must not touch XMM registers (the
  // emulator does not save them for us).
  void *dst = (void *)sp;
  const void *src = image;
  uint32_t n = kFsaveSize / 4;
  __asm__ volatile("cld\n\trep movsl" : "+D"(dst), "+S"(src), "+c"(n) : : "memory");
  r[REG_ESP] = (greg_t)sp;
  r[REG_UESP] = (greg_t)sp;
  r[REG_EIP] = (greg_t)(uintptr_t)plat_signal_return_trampoline;
}

__attribute__((no_stack_protector)) static void suspend_handler(int, siginfo_t *, void *ucv) {
  plat_thread *t = registry_find(raw_gettid());
  if (!t) return;  // not one of ours
  if (tls_shared) plat_tls_repair(t->tcb);  // before any use of TLS
  if (__atomic_load_n(&t->count, __ATOMIC_SEQ_CST) > 0) {  // else a late signal
    if (!plat_busy.busy) {
      park(t, PLAT_PARKED_IN_HANDLER);
    } else if (t->finished) {
      int saved = errno;
      ack(t, PLAT_PARKED_ENDED);
      errno = saved;
    } else {
      plat_busy.pending = 1;
    }
  }
  if (tls_shared) return_through_trampoline((ucontext_t *)ucv, t->tcb);
}

// A thread that stays put while the probe looks at the descriptor table.
static int probe_thread(void *p) {
  plat_event_wait((plat_event *)p, PLAT_WAIT_FOREVER);
  return 0;
}

// Creating a thread writes its TLS descriptor; where the table is shared,
// our own %gs then reloads to the new thread's TCB.
static void probe_tls_sharing(void) {
  plat_event go;
  plat_event_create(&go);
  pthread_t helper;
  struct Start {
    static void *run(void *p) { return (void *)(intptr_t)probe_thread(p); }
  };
  if (pthread_create(&helper, nullptr, Start::run, &go) != 0) return;
  tls_shared = plat_tls_probe_shared(read_tcb());
  plat_event_set(&go);
  pthread_join(helper, nullptr);
}

static pthread_once_t handler_once = PTHREAD_ONCE_INIT;
static void install_suspend_handler(void) {
  probe_tls_sharing();
  struct sigaction sa = {};
  sa.sa_sigaction = suspend_handler;
  sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(PLAT_SUSPEND_SIGNAL, &sa, nullptr);
}


// Parking outside the handler (at a safe point, at the start) happens with
// the suspension signal blocked. Otherwise a resume followed at once by the
// next suspension could run the handler inside our own sem_wait: the nested
// park would take the wake token meant for the outer one, and where the
// interrupted sem_wait is restarted rather than failing with EINTR (qemu-user
// does that) the outer wait would then sleep on with the count at 0. Blocked,
// the signal waits until we are out; the handler then finds the count as it
// is, and parks again only for a suspension that is really there.
static void park_signal_blocked(plat_thread *t, int where) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, PLAT_SUSPEND_SIGNAL);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  park(t, where);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void plat_busy_safe_point(void) {
  plat_busy.pending = 0;
  plat_thread *t = tls_self;
  if (t && __atomic_load_n(&t->count, __ATOMIC_SEQ_CST) > 0)
    park_signal_blocked(t, PLAT_PARKED_SAFE_POINT);
}

static plat_thread *record_new(void) {
  plat_thread *t = (plat_thread *)calloc(1, sizeof(plat_thread));
  if (!t) return nullptr;
  pthread_mutex_init(&t->ctl, nullptr);
  sem_init(&t->wake, 0, 0);
  sem_init(&t->parked, 0, 0);
  return t;
}

static void record_free(plat_thread *t) {
  sem_destroy(&t->wake);
  sem_destroy(&t->parked);
  pthread_mutex_destroy(&t->ctl);
  free(t);
}

static void *thread_main(void *p) {
  plat_thread *t = (plat_thread *)p;
  tls_self = t;
  register_self(t);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, PLAT_SUSPEND_SIGNAL);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (__atomic_load_n(&t->count, __ATOMIC_SEQ_CST) > 0) park(t, PLAT_PARKED_AT_START);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  t->result = t->fn(t->arg);
  // The end counts as stopped: from here on a suspension is acknowledged
  // without parking (the busy mark keeps the handler from parking us).
  plat_busy_enter();
  pthread_mutex_lock(&t->ctl);
  t->finished = 1;
  pthread_mutex_unlock(&t->ctl);
  if (plat_busy.pending) {
    plat_busy.pending = 0;
    ack(t, PLAT_PARKED_ENDED);
  }
  unregister_self(t);
  tls_self = nullptr;
  return nullptr;
}

plat_thread *plat_thread_create(int (*fn)(void *), void *arg, int flags) {
  pthread_once(&handler_once, install_suspend_handler);
  plat_thread *t = record_new();
  if (!t) return nullptr;
  t->fn = fn;
  t->arg = arg;
  if (flags & PLAT_THREAD_SUSPENDED) {
    t->gen = 1;
    t->count = 1;
  }
  // The new thread's descriptor is written while it starts: keep the
  // repairs of other threads from racing that write.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, PLAT_SUSPEND_SIGNAL);
  if (tls_shared) {
    pthread_sigmask(SIG_BLOCK, &block, &old);
    while (__atomic_exchange_n(&plat_tls_lock, 1, __ATOMIC_SEQ_CST)) {
    }
  }
  pthread_attr_t attr;
  pthread_attr_t *attrp = nullptr;
  if ((flags & PLAT_THREAD_STACK_1MB) && pthread_attr_init(&attr) == 0) {
    attrp = &attr;
    pthread_attr_setstacksize(&attr, 1u << 20);
  }
  int err = pthread_create(&t->tid, attrp, thread_main, t);
  if (attrp) pthread_attr_destroy(attrp);
  if (tls_shared) {
    __atomic_store_n(&plat_tls_lock, 0, __ATOMIC_SEQ_CST);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  if (err != 0) {
    record_free(t);
    return nullptr;
  }
  return t;
}

int plat_thread_join(plat_thread *t) {
  if (!t || t->adopted) return -1;
  pthread_mutex_lock(&t->ctl);
  if (__atomic_exchange_n(&t->count, 0, __ATOMIC_SEQ_CST) > 0) sem_post(&t->wake);
  pthread_mutex_unlock(&t->ctl);
  pthread_join(t->tid, nullptr);
  int r = t->result;
  record_free(t);
  return r;
}

namespace {
// The record of a thread not made here lives as long as the thread.
struct AdoptedRecord {
  plat_thread *t = nullptr;
  ~AdoptedRecord() {
    if (!t) return;
    unregister_self(t);
    if (tls_self == t) tls_self = nullptr;
    record_free(t);
  }
};
thread_local AdoptedRecord adopted_record;
}  // namespace

plat_thread *plat_thread_self(void) {
  if (tls_self) return tls_self;
  pthread_once(&handler_once, install_suspend_handler);
  plat_thread *t = record_new();
  if (!t) return nullptr;
  t->tid = pthread_self();
  t->adopted = 1;
  adopted_record.t = t;
  tls_self = t;
  register_self(t);
  return t;
}

void plat_thread_suspend_async(plat_thread *t) {
  if (!t || t == tls_self) return;  // a thread cannot wait for itself to stop
  pthread_once(&handler_once, install_suspend_handler);
  pthread_mutex_lock(&t->ctl);
  if (__atomic_load_n(&t->count, __ATOMIC_SEQ_CST) == 0) {
    // The generation goes first: a handler that sees the new count must
    // acknowledge the new generation.
    int32_t g = __atomic_add_fetch(&t->gen, 1, __ATOMIC_SEQ_CST);
    __atomic_store_n(&t->count, 1, __ATOMIC_SEQ_CST);
    if (t->finished || pthread_kill(t->tid, PLAT_SUSPEND_SIGNAL) != 0) {
      t->parked_at = PLAT_PARKED_ENDED;
      __atomic_store_n(&t->parked_gen, g, __ATOMIC_SEQ_CST);
    }
  } else {
    __atomic_add_fetch(&t->count, 1, __ATOMIC_SEQ_CST);
  }
  pthread_mutex_unlock(&t->ctl);
}

int plat_thread_wait_suspended(plat_thread *t, int32_t timeout_ms) {
  if (!t || t == tls_self) return 0;
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  if (timeout_ms > 0) {
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) { deadline.tv_sec++; deadline.tv_nsec -= 1000000000L; }
  }
  for (;;) {
    if (__atomic_load_n(&t->count, __ATOMIC_SEQ_CST) == 0) return 0;
    if (__atomic_load_n(&t->parked_gen, __ATOMIC_SEQ_CST) ==
        __atomic_load_n(&t->gen, __ATOMIC_SEQ_CST))
      return 1;
    // Stale posts (from a suspension nobody waited for) are consumed here
    // and the generations checked again.
    int r = timeout_ms < 0 ? sem_wait(&t->parked)
                           : sem_clockwait(&t->parked, CLOCK_MONOTONIC, &deadline);
    if (r != 0 && errno == ETIMEDOUT)
      return __atomic_load_n(&t->count, __ATOMIC_SEQ_CST) > 0 &&
             __atomic_load_n(&t->parked_gen, __ATOMIC_SEQ_CST) ==
                 __atomic_load_n(&t->gen, __ATOMIC_SEQ_CST);
  }
}

void plat_thread_suspend(plat_thread *t) {
  plat_thread_suspend_async(t);
  plat_thread_wait_suspended(t, PLAT_WAIT_FOREVER);
}

void plat_thread_resume(plat_thread *t) {
  if (!t || t == tls_self) return;
  pthread_mutex_lock(&t->ctl);
  int32_t c = __atomic_load_n(&t->count, __ATOMIC_SEQ_CST);
  if (c > 0) {
    __atomic_store_n(&t->count, c - 1, __ATOMIC_SEQ_CST);
    if (c == 1) sem_post(&t->wake);
  }
  pthread_mutex_unlock(&t->ctl);
}

int plat_thread_signal_return(void) {
  pthread_once(&handler_once, install_suspend_handler);
  return tls_shared ? PLAT_SIGNAL_RETURN_REPAIRED : PLAT_SIGNAL_RETURN_PLAIN;
}

int plat_thread_parked_at(const plat_thread *t) {
  if (!t || __atomic_load_n(&t->count, __ATOMIC_SEQ_CST) == 0) return PLAT_PARKED_NONE;
  if (__atomic_load_n(&t->parked_gen, __ATOMIC_SEQ_CST) != __atomic_load_n(&t->gen, __ATOMIC_SEQ_CST))
    return PLAT_PARKED_NONE;
  return t->parked_at;
}
