// Executable memory: a small first-fit allocator over mmap'd RWX arenas.
// Compiled programs are small and recompiled many times a second, so freed
// blocks go back on an address-ordered free list and merge with their free
// neighbours; arenas are kept for the life of the process. Requests too big
// for an arena get a mapping of their own, returned to the system on free.
#include "platform/platform.h"
#include <pthread.h>
#include <sys/mman.h>
#include <cstring>

namespace {

constexpr size_t kAlign = 16;
constexpr size_t kHeader = 16;               // keeps payloads 16-byte aligned
constexpr size_t kArenaSize = 1u << 20;      // 1 MiB per arena
constexpr size_t kBigBlock = kArenaSize / 4; // above this: a mapping of its own
constexpr size_t kMinBlock = 32;             // header + room for a free node
constexpr uint32_t kMagicUsed = 0x58454331;  // "1CEX"
constexpr uint32_t kMagicFree = 0x58454330;

// Header in front of every block; a free block holds its list link after it.
struct ExecBlock {
  uint32_t size;    // whole block, header included (multiple of kAlign)
  uint32_t magic;
  ExecBlock *next;  // free list only (address order)
  uint32_t pad;
};
static_assert(sizeof(ExecBlock) == kHeader, "header must stay 16 bytes");

pthread_mutex_t exec_lock = PTHREAD_MUTEX_INITIALIZER;
ExecBlock *exec_free_list = nullptr;
// Known mappings, so that a stray or repeated free is recognised and ignored
// instead of touching memory that is not ours.
constexpr int kMaxArenas = 2048;
char *exec_arenas[kMaxArenas];
int exec_arena_count = 0;
ExecBlock *exec_big_list = nullptr;  // big blocks, linked through next

bool in_arena(const void *p) {
  for (int i = 0; i < exec_arena_count; i++)
    if ((const char *)p >= exec_arenas[i] + kHeader &&
        (const char *)p < exec_arenas[i] + kArenaSize)
      return true;
  return false;
}

void *map_rwx(size_t n) {
  void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE | PROT_EXEC,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Insert in address order and merge with the neighbours it touches.
void free_list_insert(ExecBlock *b) {
  b->magic = kMagicFree;
  ExecBlock *prev = nullptr, *cur = exec_free_list;
  while (cur && cur < b) { prev = cur; cur = cur->next; }
  b->next = cur;
  if (prev) prev->next = b; else exec_free_list = b;
  if (cur && (char *)b + b->size == (char *)cur) {
    b->size += cur->size;
    b->next = cur->next;
  }
  if (prev && (char *)prev + prev->size == (char *)b) {
    prev->size += b->size;
    prev->next = b->next;
  }
}

ExecBlock *take_from_free_list(uint32_t need) {
  ExecBlock *prev = nullptr;
  for (ExecBlock *b = exec_free_list; b; prev = b, b = b->next) {
    if (b->size < need) continue;
    ExecBlock *rest = b->next;
    if (b->size - need >= kMinBlock) {  // split: the tail stays free
      ExecBlock *tail = (ExecBlock *)((char *)b + need);
      tail->size = b->size - need;
      tail->magic = kMagicFree;
      tail->next = b->next;
      rest = tail;
      b->size = need;
    }
    if (prev) prev->next = rest; else exec_free_list = rest;
    return b;
  }
  return nullptr;
}

}  // namespace

void *plat_exec_alloc(size_t n) {
  if (n > 0x7FFFFFFFu - 2 * kArenaSize) return nullptr;
  size_t need = (n + kHeader + kAlign - 1) & ~(kAlign - 1);
  if (need < kMinBlock) need = kMinBlock;

  if (need > kBigBlock) {
    size_t len = (need + 4095) & ~(size_t)4095;
    ExecBlock *b = (ExecBlock *)map_rwx(len);
    if (!b) return nullptr;
    b->size = (uint32_t)len;
    b->magic = kMagicUsed;
    pthread_mutex_lock(&exec_lock);
    b->next = exec_big_list;
    exec_big_list = b;
    pthread_mutex_unlock(&exec_lock);
    return (char *)b + kHeader;
  }

  pthread_mutex_lock(&exec_lock);
  ExecBlock *b = take_from_free_list((uint32_t)need);
  if (!b && exec_arena_count < kMaxArenas) {
    ExecBlock *arena = (ExecBlock *)map_rwx(kArenaSize);
    if (arena) {
      exec_arenas[exec_arena_count++] = (char *)arena;
      arena->size = kArenaSize;
      free_list_insert(arena);
      b = take_from_free_list((uint32_t)need);
    }
  }
  if (b) { b->magic = kMagicUsed; b->next = nullptr; }
  pthread_mutex_unlock(&exec_lock);
  return b ? (char *)b + kHeader : nullptr;
}

void plat_exec_free(void *p) {
  if (!p || ((uintptr_t)p & (kAlign - 1))) return;
  ExecBlock *b = (ExecBlock *)((char *)p - kHeader);
  pthread_mutex_lock(&exec_lock);
  for (ExecBlock **link = &exec_big_list; *link; link = &(*link)->next) {
    if (*link != b) continue;
    *link = b->next;
    pthread_mutex_unlock(&exec_lock);
    munmap(b, b->size);
    return;
  }
  if (in_arena(p) && b->magic == kMagicUsed) free_list_insert(b);
  pthread_mutex_unlock(&exec_lock);
}

size_t plat_exec_block_size(const void *p) {
  if (!p || ((uintptr_t)p & (kAlign - 1))) return 0;
  const ExecBlock *b = (const ExecBlock *)((const char *)p - kHeader);
  size_t size = 0;
  pthread_mutex_lock(&exec_lock);
  for (ExecBlock *big = exec_big_list; big; big = big->next)
    if (big == b) size = b->size - kHeader;
  if (!size && in_arena(p) && b->magic == kMagicUsed) size = b->size - kHeader;
  pthread_mutex_unlock(&exec_lock);
  return size;
}
