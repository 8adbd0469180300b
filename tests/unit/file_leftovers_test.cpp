// What killed runs leave behind (".part" files, upload folders) goes at the next start; what a
// live transfer holds, and whatever merely looks like ours, stays.

#include "remote/files/file_leftovers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "file_channel_support.hpp"
#include "remote/files/file_disk.hpp"

namespace tervol::remote::test {
namespace {

// A ".part" file made the way the receiver makes one, then let go as a killed process lets go of
// it: the kernel drops the lock with the descriptor.
fs::path abandoned_part_file(const fs::path& folder, const std::string& name) {
  auto part = create_part_file(folder, name);
  if (!part) {
    ADD_FAILURE() << name << ": " << part.error().text();
    return {};
  }
  ::close(part->fd);
  return part->path;
}

void set_mode(const fs::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

TEST(FileLeftovers, Names) {
  EXPECT_EQ(part_file_name("informe.pdf", 0x00ab12cd), ".informe.pdf.00ab12cd.part");
  EXPECT_EQ(upload_folder_name(0x0123456789abcdefull), "tervol-link-subida-0123456789abcdef");
  EXPECT_EQ(upload_folder_name(1), "tervol-link-subida-0000000000000001");

  struct Row {
    std::string name;
    bool part;
    bool upload;
  };
  const Row rows[] = {
      {".informe.pdf.00ab12cd.part", true, false},
      {".archivo.ffffffff.part", true, false},
      {".a b.01234567.part", true, false},
      {"..profile.01234567.part", true, false},
      // Not what the receiver makes.
      {".informe.pdf.part", false, false},
      {"informe.pdf.00ab12cd.part", false, false},
      {".informe.pdf.00AB12CD.part", false, false},
      {".informe.pdf.0ab12cd.part", false, false},
      {".informe.pdf.000ab12cd.part", false, false},
      {".informe.pdf-00ab12cd.part", false, false},
      {"..00ab12cd.part", false, false},
      {".informe.pdf.00ab12cd.partial", false, false},
      {".CON.00ab12cd.part", false, false},  // the name would be "_CON"
      {".nota .00ab12cd.part", false, false},
      {"tervol-link-subida-0123456789abcdef", false, true},
      {"tervol-link-subida-0123456789ABCDEF", false, false},
      {"tervol-link-subida-0123456789abcde", false, false},
      {"tervol-link-subida-0123456789abcdef0", false, false},
      {"tervol-link-subida-", false, false},
      {"tervol-link-subida-0123456789abcdeg", false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_part_file_name(row.name), row.part) << row.name;
    EXPECT_EQ(is_upload_folder_name(row.name), row.upload) << row.name;
  }
}

TEST(FileLeftovers, StalePartFilesGoWhileHeldAndForeignOnesStay) {
  TempFolder folder;
  const fs::path stale_one = abandoned_part_file(folder.path(), "informe.pdf");
  const fs::path stale_two = abandoned_part_file(folder.path(), "vacío");
  // A transfer still being received, by this process or any other.
  auto live = create_part_file(folder.path(), "en curso.bin");
  ASSERT_TRUE(live);
  // Same shape, but not ours to delete.
  folder.write(".foto.jpg.part", "x");
  folder.write(".foto.jpg.0BADCAFE.part", "x");
  set_mode(folder.write(".compartido.0badcafe.part", "x"), 0644);
  fs::create_directory(folder.path() / ".carpeta.0badcafe.part");
  ::mkfifo((folder.path() / ".tubo.0badcafe.part").c_str(), 0600);
  fs::create_symlink(stale_one, folder.path() / ".enlace.0badcafe.part");
  const auto before = folder.names();

  EXPECT_EQ(remove_stale_part_files(folder.path()), 2u);
  std::vector<std::string> expected;
  for (const auto& name : before) {
    if (name != stale_one.filename() && name != stale_two.filename()) expected.push_back(name);
  }
  EXPECT_EQ(folder.names(), expected);
  EXPECT_TRUE(fs::exists(live->path));

  // Once its transfer lets go, the last one is a leftover too.
  ::close(live->fd);
  EXPECT_EQ(remove_stale_part_files(folder.path()), 1u);
  EXPECT_FALSE(fs::exists(live->path));
  // A folder that does not exist has nothing to remove.
  EXPECT_EQ(remove_stale_part_files(folder.path() / "no existe"), 0u);
}

TEST(FileLeftovers, StaleUploadFoldersGoWhileHeldAndForeignOnesStay) {
  TempFolder temp;
  const fs::path stale = make_upload_folder(temp.path(), 1);
  const fs::path stale_empty = temp.path() / upload_folder_name(2);
  ASSERT_EQ(::mkdir(stale_empty.c_str(), 0700), 0);
  std::shared_ptr<const HeldLock> live_lock;
  const fs::path live = make_upload_folder(temp.path(), 3, &live_lock);
  // Same names, but not what an upload leaves.
  const fs::path shared = make_upload_folder(temp.path(), 4);
  set_mode(shared, 0755);
  const fs::path crowded = make_upload_folder(temp.path(), 5);
  std::ofstream(crowded / "otro.txt") << "x";
  const fs::path nested = temp.path() / upload_folder_name(6);
  fs::create_directories(nested / "dentro");
  set_mode(nested, 0700);
  temp.write(upload_folder_name(7), "un archivo, no una carpeta");
  fs::create_directory_symlink(live, temp.path() / upload_folder_name(8));
  const fs::path lookalike = temp.path() / "tervol-link-subida-mio";
  fs::create_directory(lookalike);
  set_mode(lookalike, 0700);

  EXPECT_EQ(remove_stale_upload_folders(temp.path()), 2u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(stale_empty));
  for (const auto& kept : {live, shared, crowded, nested, lookalike}) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::exists(live / "informe.pdf"));
  EXPECT_TRUE(fs::is_regular_file(temp.path() / upload_folder_name(7)));
  EXPECT_TRUE(fs::is_symlink(temp.path() / upload_folder_name(8)));

  live_lock.reset();
  EXPECT_EQ(remove_stale_upload_folders(temp.path()), 1u);
  EXPECT_FALSE(fs::exists(live));
}

// The moment between making a new entry and locking it: a start that is cleaning takes the lock
// first (or has already removed the entry), and the maker must give that one up.
TEST(FileLeftovers, ANewEntryLostToACleanerIsGivenUp) {
  TempFolder folder;
  const fs::path path = folder.write(".a.01234567.part", "");
  const int cleaner = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(cleaner, LOCK_EX | LOCK_NB), 0);
  const int maker = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_FALSE(lock_new_entry(maker, path));
  ::unlink(path.c_str());
  ::close(cleaner);
  EXPECT_FALSE(lock_new_entry(maker, path));
  ::close(maker);

  const fs::path fresh = folder.write(".b.01234567.part", "");
  const int owner = ::open(fresh.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_TRUE(lock_new_entry(owner, fresh));
  ::close(owner);
}

TEST(FileLeftovers, ConsoleLines) {
  EXPECT_EQ(stale_parts_line(1, "/home/ana/Descargas/Tervol Link"),
            "[archivos] borrado 1 archivo a medio recibir de una ejecución interrumpida en "
            "«/home/ana/Descargas/Tervol Link»");
  EXPECT_EQ(stale_parts_line(3, "/datos"),
            "[archivos] borrados 3 archivos a medio recibir de ejecuciones interrumpidas en «/datos»");
  EXPECT_EQ(stale_uploads_line(1, "/tmp"),
            "[archivos] borrada 1 copia de subida de una ejecución interrumpida en «/tmp»");
  EXPECT_EQ(stale_uploads_line(2, "/tmp/a\nb"),
            "[archivos] borradas 2 copias de subidas de ejecuciones interrumpidas en «/tmp/a\\nb»");
}

}  // namespace
}  // namespace tervol::remote::test
