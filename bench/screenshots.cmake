# The driver that scripts/screenshots loads into the program to take the
# window's screenshots (a module for LD_PRELOAD, not a benchmark program).
if(TARGET Qt6::Widgets)
  add_library(bench_screenshot_driver MODULE screenshot-driver.cpp)
  target_link_libraries(bench_screenshot_driver PRIVATE qm_warnings Qt6::Widgets)
endif()
