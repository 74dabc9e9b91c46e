// Loaded into the running program (LD_PRELOAD) by bench/window-listen.sh when
// QM_BENCH_HEAP is set: counts the heap calls (the malloc family, which
// operator new and delete end in) that each of the program's own threads
// (named "qm-...") makes from QM_BENCH_HEAP seconds after start on, for
// QM_BENCH_HEAP_FOR seconds (default 20), and prints the counts when the
// program exits.

#include <sys/prctl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

constexpr int Slots = 32;
char Names[Slots][16];
std::atomic<int> Claimed[Slots];
std::atomic<bool> Ready[Slots];
std::atomic<uint64_t> Calls[Slots];
int64_t StartNs = 0;
int64_t AfterNs = -1;
int64_t ForNs = 20000000000LL;

int64_t Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void Count() {
  if (AfterNs < 0) return;
  const int64_t since = Now() - StartNs;
  if (since < AfterNs || since >= AfterNs + ForNs) return;
  char name[16] = {};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  if (std::strncmp(name, "qm-", 3) != 0) return;
  for (int i = 0; i < Slots; ++i) {
    if (Ready[i].load(std::memory_order_acquire)) {
      if (std::strncmp(Names[i], name, 16) == 0) {
        Calls[i].fetch_add(1, std::memory_order_relaxed);
        return;
      }
      continue;
    }
    int expected = 0;
    if (Claimed[i].compare_exchange_strong(expected, 1)) {
      std::memcpy(Names[i], name, 16);
      Calls[i].fetch_add(1, std::memory_order_relaxed);
      Ready[i].store(true, std::memory_order_release);
      return;
    }
    while (!Ready[i].load(std::memory_order_acquire)) {
    }
    if (std::strncmp(Names[i], name, 16) == 0) {
      Calls[i].fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
}

__attribute__((constructor)) void Begin() {
  StartNs = Now();
  if (const char* s = std::getenv("QM_BENCH_HEAP")) AfterNs = static_cast<int64_t>(std::atof(s) * 1e9);
  if (const char* s = std::getenv("QM_BENCH_HEAP_FOR")) ForNs = static_cast<int64_t>(std::atof(s) * 1e9);
}

__attribute__((destructor)) void End() {
  if (AfterNs < 0) return;
  const int64_t after = AfterNs;
  AfterNs = -1;  // what the printing allocates is not counted
  for (int i = 0; i < Slots; ++i)
    if (Ready[i].load())
      std::fprintf(stderr, "heap-calls: %-15s %llu in %.0f s from %.0f s on\n", Names[i],
                   static_cast<unsigned long long>(Calls[i].load()), ForNs / 1e9, after / 1e9);
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
  Count();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t s) {
  Count();
  return __libc_calloc(n, s);
}
void* realloc(void* p, size_t n) {
  Count();
  return __libc_realloc(p, n);
}
void free(void* p) {
  if (p) Count();
  __libc_free(p);
}
void* memalign(size_t a, size_t n) {
  Count();
  return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
  Count();
  return __libc_memalign(a, n);
}
int posix_memalign(void** p, size_t a, size_t n) {
  Count();
  *p = __libc_memalign(a, n);
  return *p ? 0 : 12;  // ENOMEM
}
}
