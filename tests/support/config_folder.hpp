#pragma once
// A fresh folder for one test to hold the window's settings file.

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace tervol::test {

class ConfigFolder {
 public:
  // The window's settings file in this folder.
  [[nodiscard]] std::filesystem::path file() const { return dir_.path() / "tervol-link" / "config.json"; }
  void write(const std::string& bytes) const {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << bytes;
  }

 private:
  TempDir dir_;
};

}  // namespace tervol::test
