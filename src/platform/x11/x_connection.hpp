#pragma once
// Connections to the X server, and the one lock over the X libraries' process-wide state.
//
// libXext and the extension libraries built on it (XTest, XRandR, DAMAGE, MIT-SHM) keep, per
// extension, one process-wide list of the connections that use it. Parts of it are touched
// without any lock: the list is made on its first use, the Generic Event list (which every
// extension joins on a connection's first use of it) is freed when its last connection closes
// and made again on the next use, and every lookup first reads the last entry used, which a
// close on another thread may free. With XInitThreads alone, a connection closed on one thread
// while another sets up or uses an extension crashes or corrupts the heap. So:
//   - opening a connection, the first use of each extension on it and closing it hold the lock
//     alone (XSetupLock): open_connection does the first two, close_connection the last;
//   - every later call that may reach an extension (its requests, or reading events and errors
//     on a connection that uses one) holds it shared with other such calls (XUseLock), and
//     never around a wait for the server's input (poll): a close waits for those calls only.
// A connection with no extension set up (the clipboard's) takes the lock only to open and close.
// A thread that holds the lock may take it again in the same or a weaker mode; asking for the
// setup lock while holding the use lock is a bug and ends the process.

#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>

#include "core/error.hpp"

struct _XDisplay;

namespace tervol::platform::x11 {

class XSetupLock {
 public:
  XSetupLock();
  ~XSetupLock();
  XSetupLock(const XSetupLock&) = delete;
  XSetupLock& operator=(const XSetupLock&) = delete;

 private:
  bool owns_;
};

class XUseLock {
 public:
  XUseLock();
  ~XUseLock();
  XUseLock(const XUseLock&) = delete;
  XUseLock& operator=(const XUseLock&) = delete;

 private:
  bool owns_;
};

// The extensions a connection will use; each is set up right after opening, under the setup lock.
enum class XExtension { shm, xtest, xkb, randr, damage };

// Opens `name` (nullptr: the DISPLAY variable) and sets up `extensions` on it, under the setup
// lock; nullptr when it cannot be opened. Whether the server has an extension is asked again
// later, answered from what was set up here.
[[nodiscard]] _XDisplay* open_connection(const char* name, std::initializer_list<XExtension> extensions);
// Closes under the setup lock.
void close_connection(_XDisplay* display);

struct DisplayCloser {
  void operator()(_XDisplay* display) const;
};
using DisplayPtr = std::unique_ptr<_XDisplay, DisplayCloser>;

// open_connection with `name` empty for the DISPLAY variable, failing with a text. A broken
// connection does not end the process (Xlib's default): the Display just fails every later call.
[[nodiscard]] core::Result<DisplayPtr> open_display(const std::string& name,
                                                    std::initializer_list<XExtension> extensions = {});

// Makes a broken connection set `*lost` (may be null) instead of ending the process.
void survive_connection_loss(_XDisplay* display, std::atomic<bool>* lost);

}  // namespace tervol::platform::x11
