// Shared between the platform's own files only.
#pragma once

// Gives the calling thread its alternate signal stack (once; freed when the
// thread ends). Returns 1 when the thread has one.
int plat_ensure_alt_stack(void);
