#pragma once
// The real signalling hub on a loopback port the system picks, run on a thread of its own; it
// accepts connections once built.

#include <string>

#include "support/local_signalling_server.hpp"

namespace tervol::test {

class LocalHub {
 public:
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(server_.port()) + "/ws"; }

 private:
  LocalSignallingServer server_;
};

}  // namespace tervol::test
