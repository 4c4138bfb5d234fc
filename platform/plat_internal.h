// Shared between the platform's own files only.
#pragma once
#include <csignal>

// Gives the calling thread its alternate signal stack (once; freed when the
// thread ends). Returns 1 when the thread has one.
int plat_ensure_alt_stack(void);

// The close signals (SIGTERM, SIGINT, SIGHUP) as a set, and one action for
// them all (async-signal-safe: a forked child may call them). SIGHUP keeps
// an "ignore" it had at start (nohup).
void plat_close_signal_set(sigset_t* s);
void plat_close_signals_action(void (*handler)(int));
