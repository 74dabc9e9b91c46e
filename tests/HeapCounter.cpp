// Replacement global operator new and delete (and, without a sanitizer,
// malloc and free) that count the calls per thread name; see HeapCounter.h.
// Nothing here allocates: the counts live in a fixed table of names.

#include "HeapCounter.h"

#include <sys/prctl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QM_COUNT_MALLOC 0
#else
#define QM_COUNT_MALLOC 1
#endif

#if QM_COUNT_MALLOC
// glibc's own allocator behind malloc and friends, for the replacements below.
extern "C" {
void* __libc_malloc(size_t Size);
void* __libc_calloc(size_t Count, size_t Size);
void* __libc_realloc(void* Block, size_t Size);
void __libc_free(void* Block);
void* __libc_memalign(size_t Alignment, size_t Size);
}
#endif

namespace {

// Thread names are at most 15 characters plus their terminating 0, and entries compare all 16
// bytes, so both sides must be zero-filled past the name.
constexpr int NameLength = 16;  // the kernel's thread names, with their 0
constexpr int MaxNames = 128;

// A slot's State only ever moves from 0 to 1 to 2 and never back, so a name, once written, stays
// for the life of the process.
struct TEntry {
  // 0: free, 1: being filled in, 2: Name holds a thread name.
  std::atomic<int> State{0};
  char Name[NameLength] = {};
  std::atomic<uint64_t> Calls{0};
};

// Being constinit, the table and flags are zero-filled before any code runs, so allocations made
// during static initialization can count safely.
constinit TEntry Table[MaxNames];
constinit std::atomic<bool> Counting{false};
// Calls from threads whose name found no room in the table.
constinit std::atomic<uint64_t> Unnamed{0};

// Walks the slots in order, counting against the first one holding this thread's name or claiming
// the first free one; since slots fill in order and are never freed, a name already present is
// always met before any free slot. With 128 names taken, a 129th name's calls go to Unnamed.
void Count() {
  if (!Counting.load(std::memory_order_relaxed)) return;
  // Zeroed so the bytes after the name's terminator match the zero-filled stored names.
  char name[NameLength] = {};
  if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0) {
    Unnamed.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  for (TEntry& e : Table) {
    int state = e.State.load(std::memory_order_acquire);
    if (state == 0) {
      // On failure compare_exchange_strong stores the current State into state, so a slot another
      // thread just claimed falls through to the wait and name check below, which keeps two
      // threads with the same name from taking two slots.
      if (e.State.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) {
        std::memcpy(e.Name, name, NameLength);
        e.Calls.fetch_add(1, std::memory_order_relaxed);
        e.State.store(2, std::memory_order_release);
        return;
      }
    }
    while (state == 1) state = e.State.load(std::memory_order_acquire);  // another thread is naming it
    if (state == 2 && std::memcmp(e.Name, name, NameLength) == 0) {
      e.Calls.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  Unnamed.fetch_add(1, std::memory_order_relaxed);
}

void* RawAlloc(std::size_t Size) {
#if QM_COUNT_MALLOC
  return __libc_malloc(Size);
#else
  return std::malloc(Size);
#endif
}

void* RawAlignedAlloc(std::size_t Size, std::size_t Alignment) {
  // memalign and posix_memalign need an alignment of at least a pointer's size: a request for 4
  // becomes 8 on a 64-bit target.
  if (Alignment < sizeof(void*)) Alignment = sizeof(void*);
#if QM_COUNT_MALLOC
  return __libc_memalign(Alignment, Size);
#else
  void* p = nullptr;
  return posix_memalign(&p, Alignment, Size) == 0 ? p : nullptr;
#endif
}

void RawFree(void* Block) {
#if QM_COUNT_MALLOC
  __libc_free(Block);
#else
  std::free(Block);
#endif
}

// Alignment 0 means the default alignment. A call is counted once, however many times the
// new-handler loop retries.
void* New(std::size_t Size, std::size_t Alignment, bool Throw) {
  Count();
  // A zero-size request must still return a distinct non-null block, so it is allocated as one
  // byte.
  if (Size == 0) Size = 1;
  for (;;) {
    void* p = Alignment ? RawAlignedAlloc(Size, Alignment) : RawAlloc(Size);
    if (p) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      if (Throw) throw std::bad_alloc();
      return nullptr;
    }
    // A nothrow form must not let the handler's exception escape, so any throw becomes a null
    // result.
    if (!Throw) {
      try {
        handler();
      } catch (...) {
        return nullptr;
      }
    } else {
      handler();
    }
  }
}

// Deleting null is not counted, matching free below.
void Delete(void* Block) {
  if (Block == nullptr) return;
  Count();
  RawFree(Block);
}

}  // namespace

namespace quellmarin::test {

// Counting is off while the counts are zeroed; the names already in the table stay, only their
// counts restart.
void StartCountingHeapCalls() {
  Counting.store(false, std::memory_order_seq_cst);
  for (TEntry& e : Table) e.Calls.store(0, std::memory_order_relaxed);
  Unnamed.store(0, std::memory_order_relaxed);
  Counting.store(true, std::memory_order_seq_cst);
}

void StopCountingHeapCalls() { Counting.store(false, std::memory_order_seq_cst); }

uint64_t HeapCallsOnThreadsNamed(const char* Prefix) {
  const size_t length = std::strlen(Prefix);
  // An empty prefix matches every named slot through strncmp of length 0, and adds the calls that
  // found no slot.
  uint64_t calls = length == 0 ? Unnamed.load(std::memory_order_relaxed) : 0;
  for (TEntry& e : Table)
    if (e.State.load(std::memory_order_acquire) == 2 && std::strncmp(e.Name, Prefix, length) == 0)
      calls += e.Calls.load(std::memory_order_relaxed);
  return calls;
}

}  // namespace quellmarin::test

// ---- the replacements ----

void* operator new(std::size_t Size) { return New(Size, 0, true); }
void* operator new[](std::size_t Size) { return New(Size, 0, true); }
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept { return New(Size, 0, false); }
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept { return New(Size, 0, false); }
void* operator new(std::size_t Size, std::align_val_t Alignment) {
  return New(Size, static_cast<std::size_t>(Alignment), true);
}
void* operator new[](std::size_t Size, std::align_val_t Alignment) {
  return New(Size, static_cast<std::size_t>(Alignment), true);
}
void* operator new(std::size_t Size, std::align_val_t Alignment, const std::nothrow_t&) noexcept {
  return New(Size, static_cast<std::size_t>(Alignment), false);
}
void* operator new[](std::size_t Size, std::align_val_t Alignment, const std::nothrow_t&) noexcept {
  return New(Size, static_cast<std::size_t>(Alignment), false);
}

// The size and alignment arguments are ignored: RawFree releases blocks from either the plain or
// the aligned allocator.
void operator delete(void* Block) noexcept { Delete(Block); }
void operator delete[](void* Block) noexcept { Delete(Block); }
void operator delete(void* Block, const std::nothrow_t&) noexcept { Delete(Block); }
void operator delete[](void* Block, const std::nothrow_t&) noexcept { Delete(Block); }
void operator delete(void* Block, std::size_t) noexcept { Delete(Block); }
void operator delete[](void* Block, std::size_t) noexcept { Delete(Block); }
void operator delete(void* Block, std::align_val_t) noexcept { Delete(Block); }
void operator delete[](void* Block, std::align_val_t) noexcept { Delete(Block); }
void operator delete(void* Block, std::size_t, std::align_val_t) noexcept { Delete(Block); }
void operator delete[](void* Block, std::size_t, std::align_val_t) noexcept { Delete(Block); }
void operator delete(void* Block, std::align_val_t, const std::nothrow_t&) noexcept { Delete(Block); }
void operator delete[](void* Block, std::align_val_t, const std::nothrow_t&) noexcept { Delete(Block); }

#if QM_COUNT_MALLOC
// The C allocator, for C libraries; glibc's own calls come here too.
extern "C" {
void* malloc(size_t Size) noexcept {
  Count();
  return __libc_malloc(Size);
}
// Named Count_ so the parameter does not hide the Count function called on the next line.
void* calloc(size_t Count_, size_t Size) noexcept {
  Count();
  return __libc_calloc(Count_, Size);
}
// A realloc is counted once, whether it allocates, moves or frees.
void* realloc(void* Block, size_t Size) noexcept {
  Count();
  return __libc_realloc(Block, Size);
}
void free(void* Block) noexcept {
  if (Block == nullptr) return;
  Count();
  __libc_free(Block);
}
}
#endif
