# Sanitizer and fuzzing flags for every layer, through tervol_options.
set(sanitizer_flags "")
if(TERVOL_SANITIZE STREQUAL "address")
  # Any undefined behaviour stops the run, as a memory error does.
  list(APPEND sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(TERVOL_SANITIZE STREQUAL "thread")
  list(APPEND sanitizer_flags -fsanitize=thread)
elseif(NOT TERVOL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TERVOL_SANITIZE must be empty, address or thread")
endif()
if(TERVOL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "the fuzz targets need clang (CXX=clang++)")
  endif()
  # Without the function-type check: clang 14 with it and the fuzzer's coverage cannot
  # assemble our coroutines ("Cannot represent a difference across sections").
  list(APPEND sanitizer_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
       -fno-sanitize-recover=undefined)
endif()
if(TERVOL_SANITIZE)
  # Unoptimised and without debug information, which halves the compile time; frame pointers
  # keep the reports' stacks whole, and they name every function.
  target_compile_options(tervol_options INTERFACE ${sanitizer_flags} -fno-omit-frame-pointer -O0)
  target_link_options(tervol_options INTERFACE ${sanitizer_flags})
  if(TERVOL_SANITIZE STREQUAL "address")
    # A position-dependent test binary starts in a third of the time: the unoptimised one holds
    # some 17 million relative relocations, each a write into its data at every start.
    target_link_options(tervol_options INTERFACE -no-pie)
  endif()
elseif(sanitizer_flags)
  # Fuzzing wants speed: -O1 keeps the code quick without inlining the reports' frames away.
  target_compile_options(tervol_options INTERFACE ${sanitizer_flags} -fno-omit-frame-pointer -g1 -O1)
  target_link_options(tervol_options INTERFACE ${sanitizer_flags})
endif()
