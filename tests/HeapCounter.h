#pragma once
// Counts heap calls per thread name, so that a test can show that a thread
// allocates nothing while it runs in steady state:
//
//   StartCountingHeapCalls();
//   ... let the threads run ...
//   StopCountingHeapCalls();
//   EXPECT_EQ(HeapCallsOnThreadsNamed("qm-alsa"), 0u);
//
// Counted are calls of the global operator new and delete (every overload:
// plain, array, nothrow, sized, aligned) and, in builds without a sanitizer,
// also of malloc, calloc, realloc and free (which C libraries such as
// alsa-lib call). A call is charged to the name the calling thread has at
// that moment (prctl PR_GET_NAME, at most 15 characters). Deleting or
// freeing a null pointer is not counted.
//
// A test executable opts in by compiling HeapCounter.cpp into itself, which
// replaces the global operator new and delete for the whole executable:
//
//   target_sources(test_x PRIVATE ${PROJECT_SOURCE_DIR}/tests/HeapCounter.cpp)
//
// It works beside AddressSanitizer and ThreadSanitizer: the replacements
// allocate through malloc, which the sanitizers intercept, and malloc itself
// is left to them in those builds.

#include <cstdint>

namespace quellmarin::test {

// From now on, count (the counts start again from 0).
void StartCountingHeapCalls();
// Stops counting; the counts stay for reading.
void StopCountingHeapCalls();
// Heap calls, between the latest start and stop (or now), made by threads
// whose name begins with Prefix ("" counts every thread).
uint64_t HeapCallsOnThreadsNamed(const char* Prefix);

}  // namespace quellmarin::test
