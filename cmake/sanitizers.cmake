# Optional instrumented builds. Both options are off by default, and then the
# build is the plain one.
#   VDC_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer everywhere;
#                 any report ends the program with a failure.
#   VDC_FUZZ:     the fuzz targets become libFuzzer programs (clang only), and
#                 all code is instrumented for the fuzzer's coverage feedback.
option(VDC_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VDC_FUZZ "Build the fuzz targets with libFuzzer (clang only)" OFF)

if(VDC_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VDC_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VDC_FUZZ needs clang, for libFuzzer (CXX=clang++-16)")
  endif()
  # The code under test, not only the targets, reports the coverage.
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()
