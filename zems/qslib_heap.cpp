// The compiler's private heap: every table of a zems_state is a block here,
// so freeing the context is one walk over the block list. Every allocation
// and free is counted for the statistics line (bytes and blocks, with peaks).
#include <cstdlib>

#include "zems/zems_int.h"

struct zems_heap_block {
  zems_heap_block *prev, *next;
  size_t size;
  size_t pad;  // keeps the payload 16-byte aligned on both word sizes
};

static void heap_count(zems_state *z, int64_t bytes, int32_t blocks) {
  z->heap_bytes += bytes;
  z->heap_blocks += blocks;
  if (z->heap_bytes > z->heap_peak_bytes) z->heap_peak_bytes = z->heap_bytes;
  if (z->heap_blocks > z->heap_peak_blocks) z->heap_peak_blocks = z->heap_blocks;
}

static void heap_link(zems_state *z, zems_heap_block *b) {
  b->prev = nullptr;
  b->next = z->heap;
  if (z->heap) z->heap->prev = b;
  z->heap = b;
}

static void heap_unlink(zems_state *z, zems_heap_block *b) {
  if (b->prev) b->prev->next = b->next;
  else z->heap = b->next;
  if (b->next) b->next->prev = b->prev;
}

// A limit on what one state may hold (tests set it to see failed growth).
static bool over_limit(zems_state *z, int64_t more) {
  return z->heap_limit > 0 && z->heap_bytes + more > z->heap_limit;
}

void *zems_alloc_try(zems_state *z, size_t n) {
  if (n > ((size_t)1 << 30) || over_limit(z, (int64_t)n)) return nullptr;
  zems_heap_block *b = (zems_heap_block *)malloc(sizeof(zems_heap_block) + n);
  if (!b) return nullptr;
  b->size = n;
  heap_link(z, b);
  heap_count(z, (int64_t)n, 1);
  return b + 1;
}

void *zems_alloc(zems_state *z, size_t n) {
  void *p = zems_alloc_try(z, n);
  if (!p) zems_raise_error(z, -1, ZE_OUT_OF_MEMORY);
  return p;
}

void *zems_realloc(zems_state *z, void *p, size_t n) {
  if (!p) return zems_alloc(z, n);
  zems_heap_block *b = (zems_heap_block *)p - 1;
  if (n > ((size_t)1 << 30) || over_limit(z, (int64_t)n - (int64_t)b->size))
    zems_raise_error(z, -1, ZE_OUT_OF_MEMORY);
  heap_unlink(z, b);
  zems_heap_block *nb = (zems_heap_block *)realloc(b, sizeof(zems_heap_block) + n);
  if (!nb) {
    heap_link(z, b);  // the old block is still whole
    zems_raise_error(z, -1, ZE_OUT_OF_MEMORY);
  }
  heap_count(z, (int64_t)n - (int64_t)nb->size, 0);
  nb->size = n;
  heap_link(z, nb);
  return nb + 1;
}

void zems_free(zems_state *z, void *p) {
  if (!p) return;
  zems_heap_block *b = (zems_heap_block *)p - 1;
  heap_unlink(z, b);
  heap_count(z, -(int64_t)b->size, -1);
  free(b);
}

void zems_heap_destroy(zems_state *z) {
  zems_heap_block *b = z->heap;
  while (b) {
    zems_heap_block *n = b->next;
    free(b);
    b = n;
  }
  z->heap = nullptr;
  z->heap_bytes = 0;
  z->heap_blocks = 0;
}

void zems_reserve_bytes(zems_state *z, void **p, int32_t *cap, int64_t need, int32_t slack,
                        size_t elem) {
  if (need <= *cap) return;
  int64_t n = need + slack;
  if (n > 0x7FFFFFFF / (int64_t)elem) zems_raise_error(z, -1, ZE_OUT_OF_MEMORY);
  *p = zems_realloc(z, *p, (size_t)n * elem);
  *cap = (int32_t)n;
}

void zems_heap_stats(zems_context *c, zems_heap_figures *out) {
  zems_state *z = c ? c->z : nullptr;
  if (!out) return;
  if (!z) {
    *out = zems_heap_figures{};
    return;
  }
  out->bytes = z->heap_bytes;
  out->peak_bytes = z->heap_peak_bytes;
  out->blocks = z->heap_blocks;
  out->peak_blocks = z->heap_peak_blocks;
}
