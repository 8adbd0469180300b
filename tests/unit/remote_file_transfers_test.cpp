#include <gtest/gtest.h>

#include "remote/files/file_transfers.hpp"

namespace {

using namespace tervol::remote;

TEST(FileTransfers, EventLines) {
  struct Case {
    FileEvent event;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {file_event::Progress{"a.txt", 10, 100, true}, std::nullopt},
      {file_event::Finished{"informe.pdf", std::filesystem::path("/home/u/Descargas/informe.pdf"),
                            false},
       "[archivos] recibido «informe.pdf» → /home/u/Descargas/informe.pdf"},
      {file_event::Finished{"foto.png", std::nullopt, true}, "[archivos] enviado «foto.png»"},
      {file_event::Failed{"x.bin", "cancelado", true},
       "[archivos] envío de «x.bin» fallido: cancelado"},
      {file_event::Failed{"x.bin", "sin espacio", false},
       "[archivos] recepción de «x.bin» fallido: sin espacio"},
      // Texts from the peer never reach the terminal raw.
      {file_event::Failed{"a\x1b[2Jb", "mal\nfalso", false},
       "[archivos] recepción de «a\\x1b[2Jb» fallido: mal\\nfalso"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_event_line(c.event), c.line);
  }
}

TEST(FileTransfers, CopiesShareTheirParts) {
  int calls = 0;
  auto files = new_file_transfers(true, [&calls](FileEvent) { ++calls; });
  FileTransfers copy = files;
  copy.receive_allowed->store(false);
  EXPECT_FALSE(files.receive_allowed->load());
  copy.report(file_event::Progress{});
  files.report(file_event::Progress{});
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(copy.send_slot, files.send_slot);
  EXPECT_FALSE(files.send_slot->queue.has_value());
}

}  // namespace
