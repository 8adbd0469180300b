# Turns every file under resources/ into a C++ byte array plus a lookup by relative path
# (see src/core/resources.hpp), regenerated when a resource changes.
file(GLOB_RECURSE TERVOL_RESOURCE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*)
set(TERVOL_RESOURCE_CPP ${CMAKE_BINARY_DIR}/generated/resources_data.cpp)
add_custom_command(
  OUTPUT ${TERVOL_RESOURCE_CPP}
  COMMAND ${CMAKE_COMMAND} -DOUT=${TERVOL_RESOURCE_CPP} -DROOT=${CMAKE_SOURCE_DIR}/resources
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_resources.cmake
  DEPENDS ${TERVOL_RESOURCE_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_resources.cmake
  COMMENT "Embedding resources")
set(TERVOL_RESOURCE_SOURCES ${TERVOL_RESOURCE_CPP})
