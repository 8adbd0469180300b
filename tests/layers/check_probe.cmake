# One probe's verdict from the log of compile_probes.cmake: an allowed include compiled (its
# object is there and the log has no error for it); a forbidden one failed because the header
# itself was not found — failing for any other reason would prove nothing.
if(NOT EXISTS ${LOG})
  message(FATAL_ERROR "no log of the probes' build: ${LOG}")
endif()
file(READ ${LOG} log)
string(REPLACE "." "\\." probe_re "${PROBE}")
string(REPLACE "." "\\." header_re "${HEADER}")
if(KIND STREQUAL "allowed")
  if(log MATCHES "${probe_re}:[0-9:]+ (fatal )?error" OR NOT EXISTS "${OBJECT}")
    string(REGEX MATCH "[^\n]*${probe_re}:[0-9:]+ [^\n]*" first "${log}")
    message(FATAL_ERROR "${HEADER} should compile here: ${first}")
  endif()
else()
  if(NOT log MATCHES "${probe_re}:[0-9:]+ fatal error: ${header_re}: No such file or directory")
    message(FATAL_ERROR "${HEADER} should not be found here")
  endif()
endif()
