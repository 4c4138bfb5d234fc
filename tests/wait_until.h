// Waiting in a test on what the program or a child does, never on a time
// sized to one machine.
#pragma once
#include <unistd.h>

#include <chrono>

// Polls `done` every 20 ms until it holds or `bound` has passed (the bound
// only turns a hang into a failure).
template <class F>
bool qp_wait_until(std::chrono::milliseconds bound, F done) {
  for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    usleep(20000);
  }
  return done();
}
