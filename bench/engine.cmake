# One block of the engine's pipeline as the program runs it (samples to float,
# the live filter stage, live spectrum and analysis, back to 16 bits) against
# the same pipeline filtering with liquid-dsp's per-sample firfilt_rrrf,
# measured in the same run.
if(LIQUID_LIB)
  qm_bench(engine engine live ${LIQUID_LIB})
else()
  message(STATUS "liquid-dsp not found: bench_engine skipped")
endif()
