# The heap-call counter bench/window-listen.sh loads into the program when
# QM_BENCH_HEAP is set (a module for LD_PRELOAD, not a benchmark program). It
# replaces malloc, so it is left out of sanitizer builds.
if(QM_SANITIZE STREQUAL "")
  add_library(bench_heap_calls MODULE heap-calls.cpp)
  target_link_libraries(bench_heap_calls PRIVATE qm_warnings)
endif()
