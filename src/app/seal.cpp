#include "app/seal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "app/env.hpp"
#include "core/console.hpp"
#include "core/utf8.hpp"

namespace tervol::app {
namespace {

const std::string seal_usage_text =
    "uso: tervol-link sellar <entrada> <salida> <wss://servidor/ws>  |  tervol-link sellar --ver "
    "<ejecutable>";

// Built from two halves read through volatile loads, so that the only 16-byte copy of the
// marker in the file stays the one inside the seal block.
std::string seal_marker() {
  static const volatile char first[] = "TERVOL#S";
  static const volatile char second[] = "ERVIDOR1";
  std::string m(seal_marker_size, '\0');
  for (std::size_t i = 0; i < 8; ++i) {
    m[i] = first[i];
    m[8 + i] = second[i];
  }
  return m;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// Read with plain POSIX calls: a stream buffer throws when the path names a directory.
core::Result<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::Error("no puedo leer " + path, last_error());
  std::string data;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto ec = last_error();
      ::close(fd);
      return core::Error("no puedo leer " + path, ec);
    }
    if (n == 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

core::Status write_file(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return core::Error("no puedo escribir " + path, last_error());
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto ec = last_error();
      ::close(fd);
      return core::Error("no puedo escribir " + path, ec);
    }
    done += static_cast<std::size_t>(n);
  }
  // The copy keeps the input's permission bits (it must stay executable); open() applied the
  // umask, so set them explicitly.
  if (::fchmod(fd, mode) != 0 || ::close(fd) != 0) {
    return core::Error("no puedo escribir " + path, last_error());
  }
  return {};
}

core::Status show_sealed(const std::string& path) {
  auto data = read_file(path);
  if (!data) return data.error();
  auto markers = find_seal_markers(*data);
  if (markers.size() != 1) {
    return core::Error(path + " no tiene el bloque de servidor: es de una versión que no se puede sellar");
  }
  std::uint64_t o = markers.front();
  std::optional<std::string> url;
  if (o + seal_block_size <= data->size()) {
    url = sealed_url_from_field(std::string_view(*data).substr(o + seal_marker_size, seal_url_field_size));
  }
  core::print_out(url ? *url : "(sin servidor sellado)");
  return {};
}

core::Status seal(const std::string& input, const std::string& output, const std::string& url_operand) {
  auto data = read_file(input);
  if (!data) return data.error();
  struct stat st{};
  mode_t mode = (::stat(input.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0755;

  std::string url(core::valid_utf8(url_operand) ? core::trim_white(url_operand) : url_operand);
  if (!url.starts_with("ws://") && !url.starts_with("wss://")) {
    return core::Error("la dirección debe empezar por ws:// o wss://");
  }
  const std::string invalid = "dirección no válida o de más de " + std::to_string(seal_url_max) + " caracteres";
  if (url.size() > seal_url_max) return core::Error(invalid);
  for (unsigned char c : url) {
    if (c < 0x21 || c > 0x7E) return core::Error(invalid);
  }

  auto markers = find_seal_markers(*data);
  if (markers.size() != 1) {
    return core::Error("el ejecutable no tiene el bloque de servidor (o lo tiene " +
                       std::to_string(markers.size()) + " veces): ¿es de una versión antigua?");
  }
  std::uint64_t o = markers.front();
  if (o + seal_block_size > data->size()) return core::Error("bloque de servidor incompleto");
  std::memset(data->data() + o + seal_marker_size, 0, seal_url_field_size);
  std::memcpy(data->data() + o + seal_marker_size, url.data(), url.size());

  const std::string temp = output + ".sellando";
  if (auto written = write_file(temp, *data, mode); !written) return written;
  if (std::rename(temp.c_str(), output.c_str()) != 0) {
    return core::Error(std::strerror(errno));
  }
  core::print_out(output + ": servidor " + url);
  return {};
}

}  // namespace

std::vector<std::uint64_t> find_seal_markers(std::string_view bytes) {
  std::vector<std::uint64_t> found;
  if (bytes.size() < seal_marker_size) return found;
  const std::string marker = seal_marker();
  for (std::size_t pos = bytes.find(marker); pos != std::string_view::npos; pos = bytes.find(marker, pos + 1)) {
    found.push_back(pos);
  }
  return found;
}

std::optional<std::string> sealed_url_from_field(std::string_view field) {
  field = field.substr(0, field.find('\0'));
  if (!core::valid_utf8(field)) return std::nullopt;
  std::string_view url = core::trim_white(field);
  if (url.empty()) return std::nullopt;
  return std::string(url);
}

std::string default_server_url() {
  if (auto value = env_nonblank("RD_SERVER")) return *value;
  auto block = read_own_seal_block();
  std::string_view field(reinterpret_cast<const char*>(block.data()) + seal_marker_size, seal_url_field_size);
  if (auto url = sealed_url_from_field(field)) return *url;
  return std::string(fallback_server_url);
}

core::Status seal_command(const std::vector<std::string>& operands) {
  if (operands.size() == 2 && operands[0] == "--ver") return show_sealed(operands[1]);
  if (operands.size() == 3) return seal(operands[0], operands[1], operands[2]);
  return core::Error(seal_usage_text);
}

}  // namespace tervol::app
