#pragma once
// The program's multi-threaded async runtime: one io_context run by one thread per logical
// processor (the thread that calls block_on included). One per process: its end also ends the
// blocking pool and the process's workers.
//
// Every thread the program runs, and what may run on it:
// - The runtime's threads: every coroutine and completion handler (flows, signalling, servers,
//   the local viewer, video senders). Nothing that blocks: see the next two.
// - The blocking pool (core::run_blocking): calls that block for a while, such as file system
//   work, screen enumeration, building a peer connection (it looks server names up) and starting
//   a capture thread. Each result is posted back to the awaiting coroutine's executor. The two
//   file-transfer tasks of each "file" channel (remote/files/file_channel) run here as coroutines, each
//   on a strand of the pool: they read, hash and write files between their waits.
// - Workers (core::Workers), each with one job, each owned and joined:
//   - a capture thread per open "video" channel (remote/video/capture_loop): captures, reduces and
//     encodes, and hands JPEG frames to its sender through a FrameQueue; it owns helper threads
//     (core::HelperThread, started with the first changed frame and joined when it ends) that
//     fingerprint a frame beside its encoding and encode strips of a tall frame (JpegEncoder);
//   - an input thread per open "input" channel (remote/input/input_worker): opens its own X display
//     and owns the injector; every injection and release of that channel runs there, in order.
// - The X11 clipboard's thread (platform/x11/x11_clipboard), one per process, started by the
//   first clipboard access: it has its own X display and runs the reads and writes in order,
//   answering between them the other programs that ask for what this one put on the clipboard.
//   It is joined when the clipboard is destroyed, at the process's exit.
// - The signalling hub's thread (serve mode, server/hub_reactor): every signalling WebSocket
//   connection runs on its reactor, from the upgrade to its end. Started with the signalling
//   listener; when the listener's accept loop ends, the server's stop closes every connection
//   of the hub, waits (at most a couple of seconds, on the blocking pool) for their own
//   clean-up, then stops and joins the thread.
// - The TURN relay's shard threads (serve mode, server/turn/turn_shard): one per logical
//   processor (at most 64), each running its own reactor for its share of the relay's clients;
//   they end with the relay.
// - The WebRTC stack's network thread (platform/rtc_stack/network_loop), one per process,
//   started by the first peer connection: it drives every connection's ICE agent (its GLib main
//   context), DTLS and SCTP state, and calls the rtc handlers, which only post, queue or notify
//   and return at once. It also runs usrsctp's timers (usrsctp has no timer thread): it ticks
//   usrsctp's clock while it has an SCTP association, every 10 ms around traffic and every
//   100 ms when idle, and not at all without one. Beside it usrsctp's iterator thread, which
//   sleeps on a condition (no CPU measured on a still screen). Both run until the process
//   exits; the flows close every connection before they end.
// - Tests only: the in-process loopback's delivery thread (tests/fakes/loopback_delivery), on
//   which its channels and peer connections call their handlers.
//
// Shutdown, when block_on's task has ended: the runtime's threads stop and are joined; the
// blocking pool drops the work it has not started, finishes the rest and is joined; every
// worker is asked to stop and joined. Their late posts land in the stopped io_context, which is
// destroyed (with every handler still queued in it) only with the Runtime, so main can simply
// return.

#include <optional>
#include <thread>
#include <vector>

#include "core/asio.hpp"

namespace tervol::core {

class Runtime {
 public:
  // Who runs the io_context: `joins` leaves one processor's share to the thread that will call
  // block_on; `stays_out` is for a caller that keeps its thread for something else (the desktop
  // window's event loop), so the runtime's own threads run it alone, at least one of them.
  enum class Caller { joins, stays_out };

  // Throws std::system_error when the OS refuses the reactor or a thread.
  explicit Runtime(Caller caller = Caller::joins);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return io_; }

  // Runs `task` to its end with the calling thread taking part, then shuts down (above);
  // rethrows what escapes the task.
  void block_on(awaitable<void> task);

  // Stops the io_context and joins as described above (idempotent). For a `stays_out` runtime
  // the caller's way to end it before its own shutdown continues.
  void shut_down();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace tervol::core
