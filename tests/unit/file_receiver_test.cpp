// The receiving side of a "file" channel, spoken to through the raw far end of an in-process
// channel pair: what it answers, what it reports and what it leaves in the download folder.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "file_channel_support.hpp"
#include "remote/files/file_channel.hpp"
#include "remote/files/file_leftovers.hpp"

namespace tervol::remote::test {
namespace {

struct Receiving {
  explicit Receiving(bool allowed = true, std::uint64_t max_bytes = 4096ull * 1'048'576) {
    auto [made_log, files] = EventLog::make(allowed);
    log = made_log;
    FileLimits limits;
    limits.downloads = folder.path() / "recibidos";
    limits.max_bytes = max_bytes;
    register_file_channel(pair.first, files, limits);
  }
  ~Receiving() {
    pair.first->close();
    pair.control.wait_handlers_done();
  }
  std::vector<std::string> stored() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder.path() / "recibidos", ec)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  TempFolder folder;
  rtc::LoopbackPair pair = rtc::make_loopback_pair("file");
  RawPeer peer{pair.second};
  std::shared_ptr<EventLog> log;
};

struct Answer {
  std::uint32_t id;
  std::string t;
  std::string why;  // empty: no "why"
};

struct Row {
  const char* what;
  std::function<void(const RawPeer&)> script;
  std::vector<Answer> answers;           // in order, all of them
  std::vector<std::string> failures;     // Failed errors, in order
  std::vector<std::string> stored;       // the download folder afterwards
  bool allowed = true;
  std::uint64_t max_bytes = 4096ull * 1'048'576;
};

const std::string TOO_BIG = "el archivo supera el máximo admitido (4096 MB)";
const std::string DAMAGED = "el archivo llegó incompleto o dañado";
const std::string TOO_MANY = "demasiadas transferencias a la vez";

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(FileReceiver, Table) {
  const std::string hello = "hola";
  const Row rows[] = {
      {"a whole file", [&](const RawPeer& p) { p.offer(1, "saludo.txt", 4); p.data(1, hello); p.done(1, sha_hex(hello)); },
       {{1, "accept", ""}, {1, "ok", ""}}, {}, {"saludo.txt"}},
      {"an empty file", [&](const RawPeer& p) { p.offer(2, "vacío", 0); p.done(2, sha_hex("")); },
       {{2, "accept", ""}, {2, "ok", ""}}, {}, {"vacío"}},
      {"no name", [&](const RawPeer& p) { p.text({{"id", 1}, {"size", 0}, {"t", "offer"}}); p.done(1, sha_hex("")); },
       {{1, "accept", ""}, {1, "ok", ""}}, {}, {"archivo"}},
      {"missing size", [](const RawPeer& p) { p.text({{"id", 1}, {"name", "a"}, {"t", "offer"}}); },
       {{1, "reject", TOO_BIG}}, {"rechazado: " + TOO_BIG}, {}},
      {"negative size", [](const RawPeer& p) { p.text({{"id", 1}, {"name", "a"}, {"size", -1}, {"t", "offer"}}); },
       {{1, "reject", TOO_BIG}}, {"rechazado: " + TOO_BIG}, {}},
      {"fractional size", [](const RawPeer& p) { p.text({{"id", 1}, {"name", "a"}, {"size", 1.5}, {"t", "offer"}}); },
       {{1, "reject", TOO_BIG}}, {"rechazado: " + TOO_BIG}, {}},
      {"text size", [](const RawPeer& p) { p.text({{"id", 1}, {"name", "a"}, {"size", "4"}, {"t", "offer"}}); },
       {{1, "reject", TOO_BIG}}, {"rechazado: " + TOO_BIG}, {}},
      {"size at the limit and one over", [](const RawPeer& p) { p.offer(1, "a", 2'097'152); p.offer(2, "b", 2'097'153); },
       {{1, "accept", ""}, {2, "reject", "el archivo supera el máximo admitido (2 MB)"}},
       {"rechazado: el archivo supera el máximo admitido (2 MB)"}, {}, true, 2'097'152},
      {"receiving switched off", [](const RawPeer& p) { p.offer(1, "a", 1); },
       {{1, "reject", "el otro equipo no admite recibir archivos"}},
       {"rechazado: el otro equipo no admite recibir archivos"}, {}, false},
      {"five at once",
       [](const RawPeer& p) {
         for (std::uint32_t id = 1; id <= 5; ++id) p.offer(id, "f" + std::to_string(id), 10);
       },
       {{1, "accept", ""}, {2, "accept", ""}, {3, "accept", ""}, {4, "accept", ""}, {5, "reject", TOO_MANY}},
       {"rechazado: " + TOO_MANY}, {}},
      {"duplicate id", [](const RawPeer& p) { p.offer(7, "a", 10); p.offer(7, "b", 10); },
       {{7, "accept", ""}, {7, "reject", TOO_MANY}}, {"rechazado: " + TOO_MANY}, {}},
      {"too much data",
       [&](const RawPeer& p) {
         p.offer(1, "a", 3);
         p.data(1, hello);
         p.data(1, "x");  // ignored: the transfer is gone
         p.done(1, sha_hex(hello));
       },
       {{1, "accept", ""}, {1, "err", "llegaron más datos de los anunciados"}},
       {"llegaron más datos de los anunciados"}, {}},
      {"upper-case digest", [&](const RawPeer& p) { p.offer(1, "a", 4); p.data(1, hello); p.done(1, upper(sha_hex(hello))); },
       {{1, "accept", ""}, {1, "err", DAMAGED}}, {DAMAGED}, {}},
      {"wrong size", [&](const RawPeer& p) { p.offer(1, "a", 5); p.data(1, hello); p.done(1, sha_hex(hello)); },
       {{1, "accept", ""}, {1, "err", DAMAGED}}, {DAMAGED}, {}},
      {"digest missing", [&](const RawPeer& p) { p.offer(1, "a", 4); p.data(1, hello); p.text({{"id", 1}, {"t", "done"}}); },
       {{1, "accept", ""}, {1, "err", DAMAGED}}, {DAMAGED}, {}},
      {"cancel", [&](const RawPeer& p) { p.offer(1, "a", 8); p.data(1, hello); p.text({{"id", 1}, {"t", "cancel"}}); p.done(1, sha_hex(hello)); },
       {{1, "accept", ""}}, {"cancelado por el otro equipo"}, {}},
      {"the id keeps its low 32 bits",
       [&](const RawPeer& p) {
         p.text({{"id", 4294967297ull}, {"name", "alto"}, {"size", 4}, {"t", "offer"}});
         p.data(1, hello);
         p.done(1, sha_hex(hello));
       },
       {{1, "accept", ""}, {1, "ok", ""}}, {}, {"alto"}},
      {"unreadable messages are ignored",
       [&](const RawPeer& p) {
         (void)p.channel()->send_text("no es json");
         p.text({{"id", -1}, {"t", "offer"}, {"name", "a"}, {"size", 0}});
         p.text({{"id", 1}, {"t", 5}});
         p.text({{"id", 1}, {"t", "desconocido"}});
         p.text({{"id", 9}, {"t", "done"}, {"sha256", sha_hex("")}});
         p.text({{"id", 9}, {"t", "accept"}});
         (void)p.channel()->send_binary("abc");
         p.data(9, "sin transferencia");
         p.offer(3, "fin", 0);
         p.done(3, sha_hex(""));
       },
       {{3, "accept", ""}, {3, "ok", ""}}, {}, {"fin"}},
      {"a name that leads elsewhere", [&](const RawPeer& p) { p.offer(1, "../../.bashrc", 4); p.data(1, hello); p.done(1, sha_hex(hello)); },
       {{1, "accept", ""}, {1, "ok", ""}}, {}, {".bashrc"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Receiving r(row.allowed, row.max_bytes);
    row.script(r.peer);
    // Every answer expected, then a marker transfer: once it is answered, nothing else is due.
    r.peer.offer(999, "marca", 0);
    r.peer.done(999, sha_hex(""));
    ASSERT_TRUE(wait_until([&] {
      for (const auto& m : r.peer.texts()) {
        if (m.value("id", 0u) == 999u && (m.value("t", "") == "ok" || m.value("t", "") == "reject")) return true;
      }
      return false;
    }));
    std::vector<core::Json> answers;
    for (const auto& m : r.peer.texts()) {
      if (m.value("id", 0u) != 999u) answers.push_back(m);
    }
    ASSERT_EQ(answers.size(), row.answers.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i]["id"], row.answers[i].id) << i;
      EXPECT_EQ(answers[i]["t"], row.answers[i].t) << i;
      if (row.answers[i].why.empty()) {
        EXPECT_FALSE(answers[i].contains("why")) << i;
      } else {
        EXPECT_EQ(answers[i].value("why", ""), row.answers[i].why) << i;
      }
    }
    std::vector<std::string> failures;
    for (const auto& f : r.log->failures()) {
      EXPECT_FALSE(f.sending);
      if (f.name != "marca") failures.push_back(f.error);
    }
    EXPECT_EQ(failures, row.failures);
    // Only what was stored, no ".part" files; accepted transfers still open hold theirs.
    std::vector<std::string> stored;
    for (const auto& name : r.stored()) {
      if (name != "marca" && !name.ends_with(".part")) stored.push_back(name);
    }
    EXPECT_EQ(stored, row.stored);
  }
}

TEST(FileReceiver, StoredFilesMatchAndAnExistingNameGetsANumber) {
  Receiving r;
  fs::create_directories(r.folder.path() / "recibidos");
  std::ofstream(r.folder.path() / "recibidos" / "informe.pdf") << "antiguo";
  const std::string content = pattern_bytes(40'000);
  r.peer.offer(1, "informe.pdf", content.size());
  ASSERT_TRUE(r.peer.wait_answer(1, "accept"));
  for (std::size_t at = 0; at < content.size(); at += 16'384) r.peer.data(1, content.substr(at, 16'384));
  r.peer.done(1, sha_hex(content));
  ASSERT_TRUE(r.peer.wait_answer(1, "ok"));
  EXPECT_EQ(read_file(r.folder.path() / "recibidos" / "informe.pdf"), "antiguo");
  EXPECT_EQ(read_file(r.folder.path() / "recibidos" / "informe (1).pdf"), content);
  ASSERT_EQ(r.log->finished().size(), 1u);
  EXPECT_EQ(r.log->finished()[0].saved_path, r.folder.path() / "recibidos" / "informe (1).pdf");
  EXPECT_EQ(r.log->finished()[0].name, "informe.pdf");
  // The first event of a transfer is its start, 0 of the announced size.
  const auto events = r.log->events();
  ASSERT_FALSE(events.empty());
  const auto* first = std::get_if<file_event::Progress>(&events.front());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->bytes_done, 0u);
  EXPECT_EQ(first->bytes_total, content.size());
  // Private: the file we stored.
  EXPECT_EQ(fs::status(r.folder.path() / "recibidos" / "informe (1).pdf").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(FileReceiver, ClosingWithTwoTransfersActiveFailsBothAndLeavesNoPartFile) {
  Receiving r;
  r.peer.offer(1, "uno.bin", 100);
  r.peer.offer(2, "dos.bin", 100);
  r.peer.data(1, "algo");
  r.peer.data(2, "más");
  ASSERT_TRUE(r.peer.wait_answer(2, "accept"));
  ASSERT_TRUE(r.pair.control.wait_delivered());
  ASSERT_EQ(r.stored().size(), 2u);  // the two ".part" files
  r.pair.control.close();
  ASSERT_TRUE(r.log->wait_ended(2));
  const auto failures = r.log->failures();
  ASSERT_EQ(failures.size(), 2u);
  for (const auto& f : failures) EXPECT_EQ(f.error, "se perdió la conexión");
  EXPECT_TRUE(wait_until([&] { return r.stored().empty(); }));
}

// Another start cleaning the download folder meanwhile leaves a file being received alone.
TEST(FileReceiver, APartFileBeingReceivedIsNoLeftover) {
  Receiving r;
  r.peer.offer(1, "viva.bin", 4);
  ASSERT_TRUE(r.peer.wait_answer(1, "accept"));
  EXPECT_EQ(remove_stale_part_files(r.folder.path() / "recibidos"), 0u);
  ASSERT_EQ(r.stored().size(), 1u);
  r.peer.data(1, "hola");
  r.peer.done(1, sha_hex("hola"));
  ASSERT_TRUE(r.peer.wait_answer(1, "ok"));
  EXPECT_EQ(r.stored(), std::vector<std::string>{"viva.bin"});
  EXPECT_EQ(read_file(r.folder.path() / "recibidos" / "viva.bin"), "hola");
}

TEST(FileReceiver, SwitchingReceivingOffLeavesActiveTransfersAlone) {
  auto [log, files] = EventLog::make(true);
  TempFolder folder;
  auto pair = rtc::make_loopback_pair("file");
  FileLimits limits;
  limits.downloads = folder.path() / "nueva" / "recibidos";
  register_file_channel(pair.first, files, limits);
  RawPeer peer(pair.second);
  peer.offer(1, "a", 4);
  ASSERT_TRUE(peer.wait_answer(1, "accept"));
  files.receive_allowed->store(false);
  peer.offer(2, "b", 4);
  ASSERT_TRUE(peer.wait_answer(2, "reject"));
  peer.data(1, "hola");
  peer.done(1, sha_hex("hola"));
  EXPECT_TRUE(peer.wait_answer(1, "ok"));
  // The folders we made are ours alone.
  for (const auto& made : {folder.path() / "nueva", folder.path() / "nueva" / "recibidos"}) {
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
  }
  pair.first->close();
  pair.control.wait_handlers_done();
}

}  // namespace
}  // namespace tervol::remote::test
