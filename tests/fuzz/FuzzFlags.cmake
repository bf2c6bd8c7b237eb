# Compiler flags of the fuzz build: every library is instrumented for
# libFuzzer's coverage and built with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report ends the run.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "HALVEX_FUZZ needs clang: CC=clang-14 CXX=clang++-14")
endif()
if(HALVEX_SANITIZE)
  message(FATAL_ERROR "HALVEX_FUZZ sets its own sanitizers; leave HALVEX_SANITIZE empty")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
  -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)
# clang's -Wconversion also covers sign changes, which g++'s does not; the
# g++ build is the one that holds the warnings to account.
add_compile_options(-Wno-sign-conversion)
