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
if(TERVOL_SANITIZE STREQUAL "address")
  # A target with TERVOL_NO_UBSAN set (the tests' own code) compiles under AddressSanitizer alone.
  set(no_ub $<BOOL:$<TARGET_PROPERTY:TERVOL_NO_UBSAN>>)
  target_compile_options(tervol_options INTERFACE
    $<IF:${no_ub},-fsanitize=address,-fsanitize=address$<COMMA>undefined>
    $<$<NOT:${no_ub}>:-fno-sanitize-recover=undefined> -fno-omit-frame-pointer -O0)
  target_link_options(tervol_options INTERFACE ${sanitizer_flags})
  # A position-dependent test binary starts in a third of the time: the unoptimised one holds
  # some 17 million relative relocations, each a write into its data at every start.
  target_link_options(tervol_options INTERFACE -no-pie)
elseif(TERVOL_SANITIZE)
  # Unoptimised and without debug information, which halves the compile time; frame pointers
  # keep the reports' stacks whole, and they name every function.
  target_compile_options(tervol_options INTERFACE ${sanitizer_flags} -fno-omit-frame-pointer -O0)
  target_link_options(tervol_options INTERFACE ${sanitizer_flags})
elseif(sanitizer_flags)
  # Fuzzing wants speed: -O1 keeps the code quick without inlining the reports' frames away.
  target_compile_options(tervol_options INTERFACE ${sanitizer_flags} -fno-omit-frame-pointer -g1 -O1)
  target_link_options(tervol_options INTERFACE ${sanitizer_flags})
endif()
