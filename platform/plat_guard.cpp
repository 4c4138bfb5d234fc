// Fault guard: faults inside plat_guarded_call end the call, not the process.
// The handlers run on an alternate stack of the faulting thread (a stack
// overflow in generated code leaves no room on the thread's own stack), copy
// the register state out of the ucontext and siglongjmp back into the call.
#include "platform/platform.h"
#include "platform/plat_internal.h"
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

namespace {

struct GuardFrame {
  sigjmp_buf jb;
  plat_fault_info info;
  GuardFrame *prev;
};

thread_local GuardFrame *tls_guard = nullptr;

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction previous_action[NSIG];

// One alternate stack per thread, made at its first guarded call and given
// back when the thread ends.
constexpr size_t kAltStackSize = 64 * 1024;
struct AltStack {
  void *mem = nullptr;
  ~AltStack() {
    if (!mem) return;
    stack_t ss = {};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(mem, kAltStackSize);
  }
};
thread_local AltStack alt_stack;
thread_local bool alt_stack_ready = false;

}  // namespace

int plat_ensure_alt_stack(void) {
  if (alt_stack_ready) return 1;
  stack_t old;
  if (sigaltstack(nullptr, &old) == 0 && !(old.ss_flags & SS_DISABLE) &&
      old.ss_size >= 32 * 1024) {
    alt_stack_ready = true;  // someone already gave this thread one
    return 1;
  }
  void *mem = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return 0;  // the guard still works while the stack holds
  stack_t ss = {};
  ss.ss_sp = mem;
  ss.ss_size = kAltStackSize;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(mem, kAltStackSize);
    return 0;
  }
  alt_stack.mem = mem;
  alt_stack_ready = true;
  return 1;
}

namespace {

uint32_t exception_code_of(int sig, int code) {
  switch (sig) {
    case SIGSEGV: return 0xC0000005;  // access violation
    case SIGBUS: return 0xC0000006;   // in-page error
    case SIGILL: return code == ILL_PRVOPC ? 0xC0000096 : 0xC000001D;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTSUB: return 0xC000008C;
        default: return 0xC0000090;  // invalid operation
      }
  }
  return 0;
}

int fault_code_of(int sig, int code) {
  switch (sig) {
    case SIGSEGV: return PLAT_FAULT_ACCESS;
    case SIGBUS: return PLAT_FAULT_BUS;
    case SIGILL: return PLAT_FAULT_ILLEGAL;
    case SIGFPE:
      if (code == FPE_INTDIV) return PLAT_FAULT_INT_DIVIDE;
      if (code == FPE_INTOVF) return PLAT_FAULT_INT_OVERFLOW;
      return PLAT_FAULT_FLOAT;
  }
  return PLAT_FAULT_ACCESS;
}

void fill_info(plat_fault_info *f, int sig, const siginfo_t *si, const ucontext_t *uc) {
  memset(f, 0, sizeof *f);
  f->code = fault_code_of(sig, si->si_code);
  f->signo = sig;
  f->si_code = si->si_code;
  f->exception_code = exception_code_of(sig, si->si_code);
  const greg_t *r = uc->uc_mcontext.gregs;
  f->eax = (uint32_t)r[REG_EAX];
  f->ebx = (uint32_t)r[REG_EBX];
  f->ecx = (uint32_t)r[REG_ECX];
  f->edx = (uint32_t)r[REG_EDX];
  f->esi = (uint32_t)r[REG_ESI];
  f->edi = (uint32_t)r[REG_EDI];
  f->ebp = (uint32_t)r[REG_EBP];
  f->esp = (uint32_t)r[REG_UESP];
  f->eip = (uint32_t)r[REG_EIP];
  f->eflags = (uint32_t)r[REG_EFL];
  f->address = (sig == SIGSEGV || sig == SIGBUS) ? (uint32_t)(uintptr_t)si->si_addr : f->eip;
  // A page fault's error code says whether the access was a write (bit 1).
  // User-mode emulators that name no trap number (-1) still pass the page
  // fault's code, recognisable by its user-mode bit 2.
  if (sig == SIGSEGV && (r[REG_TRAPNO] == 14 || (r[REG_TRAPNO] < 0 && (r[REG_ERR] & 4))))
    f->write = (r[REG_ERR] & 2) ? 1 : 0;
  const struct _libc_fpstate *fp = uc->uc_mcontext.fpregs;
  if (fp) {
    f->fpu_cw = (uint16_t)fp->cw;
    f->fpu_sw = (uint16_t)fp->sw;
    f->fpu_tw = (uint16_t)fp->tag;
    for (int i = 0; i < 8; i++) memcpy(f->fpu_st[i], &fp->_st[i], 10);
    // The kernel's frame continues with the FXSAVE image (MXCSR, XMM0-7) when
    // the magic word after the status word is 0 (0xFFFF: plain FSAVE only).
    if ((fp->status >> 16) == 0) {
      const uint8_t *base = (const uint8_t *)fp;
      memcpy(&f->mxcsr, base + 136, 4);
      memcpy(f->xmm, base + 272, sizeof f->xmm);
      f->has_xmm = 1;
    }
  }
}

// A fault nobody guards: hand it to whoever had the signal before us, or let
// it take its default effect (the faulting instruction runs again and ends
// the process with the signal, core dump included).
void unguarded(int sig, siginfo_t *si, void *uc) {
  const struct sigaction &old = previous_action[sig];
  if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction) {
    old.sa_sigaction(sig, si, uc);
    return;
  }
  if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
    old.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);
  if (si->si_code <= 0) raise(sig);  // sent, not raised by an instruction
}

void fault_handler(int sig, siginfo_t *si, void *ucv) {
  GuardFrame *g = tls_guard;
  if (!g || si->si_code <= 0) {
    unguarded(sig, si, ucv);
    return;
  }
  fill_info(&g->info, sig, si, (const ucontext_t *)ucv);
  siglongjmp(g->jb, 1);
}

pthread_once_t install_once = PTHREAD_ONCE_INIT;
void install_fault_handlers(void) {
  for (int sig : kFaultSignals) {
    struct sigaction sa = {};
    sa.sa_sigaction = fault_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, PLAT_SUSPEND_SIGNAL);  // never park inside the handler
    sigaction(sig, &sa, &previous_action[sig]);
  }
}

uint32_t read_mxcsr(void) {
  uint32_t m;
  __asm__ volatile("stmxcsr %0" : "=m"(m));
  return m;
}

}  // namespace

int plat_guarded_call(void (*fn)(void *), void *arg, plat_fault_info *out) {
  pthread_once(&install_once, install_fault_handlers);
  plat_ensure_alt_stack();
  const uint16_t cw = plat_x87_get_cw();
  const uint32_t mxcsr = read_mxcsr();
  const int32_t busy = plat_busy.busy;
  GuardFrame g;
  g.prev = tls_guard;
  tls_guard = &g;
  if (sigsetjmp(g.jb, 1) == 0) {
    fn(arg);
    tls_guard = g.prev;
    if (out) memset(out, 0, sizeof *out);
    return PLAT_FAULT_NONE;
  }
  tls_guard = g.prev;
  // Generated code may have left values on the x87 stack and any rounding in
  // force: start the unit afresh with the caller's words.
  __asm__ volatile("fninit\n\tfldcw %0\n\tldmxcsr %1" : : "m"(cw), "m"(mxcsr));
  if (out) *out = g.info;
  // A fault inside a busy section never reached its leave step.
  plat_busy.busy = busy;
  if (!busy && plat_busy.pending) plat_busy_safe_point();
  return g.info.code;
}
