#pragma once
// Keeps the OpenGL driver loaded for the rest of the test process.
//
// Mesa's DRI driver (swrast_dri.so under Xvfb) is dlopen'ed when a GL context is made and
// dlclose'd again when GLFW terminates. Memory that the driver (and the LLVM it compiles shaders
// with) keeps in its own globals is then reachable from nowhere, so LeakSanitizer reports it at
// exit as a direct leak from "<unknown module>" — nothing that a suppression can name, and not a
// leak of ours. Pinned, the driver's globals stay mapped and its memory stays reachable; a real
// leak of our own is still reported.

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace tervol::test {

inline void keep_gl_driver_loaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "/dri/") != nullptr) {
          // RTLD_NOLOAD only takes another reference to a module already loaded; RTLD_NODELETE
          // makes every later dlclose leave it mapped.
          dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      nullptr);
}

}  // namespace tervol::test
