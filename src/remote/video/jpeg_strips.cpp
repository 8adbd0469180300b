#include "remote/video/jpeg_strips.hpp"

#include <algorithm>

namespace tervol::remote {

namespace {

constexpr std::uint8_t marker_byte = 0xFF;
constexpr std::uint8_t soi = 0xD8;
constexpr std::uint8_t eoi = 0xD9;
constexpr std::uint8_t sof0 = 0xC0;
constexpr std::uint8_t dht = 0xC4;
constexpr std::uint8_t sos = 0xDA;
constexpr std::uint8_t dri_marker = 0xDD;
constexpr std::uint8_t rst0 = 0xD0;

// Where the parts of one strip's JPEG lie.
struct StripParts {
  std::size_t height_at = 0;  // the two height bytes of the frame header
  std::size_t sos_at = 0;     // the scan header's marker
  std::size_t data_at = 0;    // the entropy-coded data, up to the closing EOI
  std::size_t data_end = 0;
  std::uint64_t mcus = 0;     // MCUs in the strip's scan
};

// The MCUs of an interleaved scan over the frame header's components (at `sof`, after the
// length): blocks of 8 × the largest sampling factors, or single 8 × 8 blocks for one component.
std::optional<std::uint64_t> count_mcus(std::span<const std::uint8_t> sof, std::size_t length) {
  const std::uint64_t height = (std::uint64_t{sof[1]} << 8) | sof[2];
  const std::uint64_t width = (std::uint64_t{sof[3]} << 8) | sof[4];
  const std::size_t components = sof[5];
  if (components == 0 || length != 8 + 3 * components) return std::nullopt;
  std::uint64_t h_max = 1, v_max = 1;
  if (components > 1) {
    for (std::size_t c = 0; c < components; ++c) {
      const std::uint8_t factors = sof[6 + 3 * c + 1];
      h_max = std::max<std::uint64_t>(h_max, factors >> 4);
      v_max = std::max<std::uint64_t>(v_max, factors & 0x0F);
    }
  }
  const std::uint64_t mcu_w = 8 * h_max, mcu_h = 8 * v_max;
  return ((width + mcu_w - 1) / mcu_w) * ((height + mcu_h - 1) / mcu_h);
}

bool other_frame_type(std::uint8_t marker) {
  // SOF1..SOF15 (progressive, arithmetic, lossless …), which are not DHT, JPG or DAC.
  return marker > sof0 && marker <= 0xCF && marker != dht && marker != 0xC8 && marker != 0xCC;
}

std::optional<StripParts> parse_strip(std::span<const std::uint8_t> jpeg) {
  const std::size_t n = jpeg.size();
  if (n < 4 || jpeg[0] != marker_byte || jpeg[1] != soi) return std::nullopt;
  if (jpeg[n - 2] != marker_byte || jpeg[n - 1] != eoi) return std::nullopt;
  StripParts parts;
  std::size_t at = 2;
  while (at + 4 <= n) {
    if (jpeg[at] != marker_byte) return std::nullopt;
    const std::uint8_t marker = jpeg[at + 1];
    // Only segments with a length may come before the scan; restarts would collide with ours.
    if (marker == soi || marker == eoi || marker == dri_marker || (marker >= rst0 && marker <= rst0 + 7) ||
        other_frame_type(marker) || marker == 0x01 || marker == marker_byte) {
      return std::nullopt;
    }
    const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    const std::size_t end = at + 2 + length;
    if (length < 2 || end > n) return std::nullopt;
    if (marker == sof0) {
      const auto mcus = length >= 8 ? count_mcus(jpeg.subspan(at + 4, length - 2), length) : std::nullopt;
      if (!mcus) return std::nullopt;
      parts.height_at = at + 5;
      parts.mcus = *mcus;
    }
    if (marker == sos) {
      if (parts.height_at == 0 || end > n - 2) return std::nullopt;
      parts.sos_at = at;
      parts.data_at = end;
      parts.data_end = n - 2;
      return parts;
    }
    at = end;
  }
  return std::nullopt;
}

// Whether two strips' headers agree in everything but the height.
bool same_headers(std::span<const std::uint8_t> a, const StripParts& pa, std::span<const std::uint8_t> b,
                  const StripParts& pb) {
  if (pa.height_at != pb.height_at || pa.data_at != pb.data_at) return false;
  return std::equal(a.begin(), a.begin() + pa.height_at, b.begin()) &&
         std::equal(a.begin() + pa.height_at + 2, a.begin() + pa.data_at, b.begin() + pb.height_at + 2);
}

}  // namespace

std::optional<StripLayout> strip_layout(std::uint32_t width, std::uint32_t height, std::uint32_t max_strips) {
  if (height < min_strip_split_height || width == 0 || max_strips < 2) return std::nullopt;
  const std::uint64_t mcu_columns = (std::uint64_t{width} + jpeg_mcu_side - 1) / jpeg_mcu_side;
  const std::uint64_t mcu_rows = (std::uint64_t{height} + jpeg_mcu_side - 1) / jpeg_mcu_side;
  const std::uint64_t rows_per_strip = (mcu_rows + max_strips - 1) / max_strips;
  const std::uint64_t strips = (mcu_rows + rows_per_strip - 1) / rows_per_strip;
  const std::uint64_t interval = mcu_columns * rows_per_strip;
  if (strips < 2 || interval > 0xFFFF) return std::nullopt;
  return StripLayout{static_cast<std::uint32_t>(rows_per_strip * jpeg_mcu_side), static_cast<std::uint32_t>(strips),
                     static_cast<std::uint16_t>(interval)};
}

std::optional<std::vector<std::uint8_t>> splice_strips(std::span<const std::span<const std::uint8_t>> strips,
                                                       std::uint32_t height, std::uint16_t restart_interval) {
  if (strips.empty() || height == 0 || height > 0xFFFF || restart_interval == 0) return std::nullopt;
  std::vector<StripParts> parts;
  parts.reserve(strips.size());
  std::size_t total = 0;
  for (const auto& strip : strips) {
    auto parsed = parse_strip(strip);
    if (!parsed || !same_headers(strips[0], parts.empty() ? *parsed : parts[0], strip, *parsed)) return std::nullopt;
    // Every strip but the last fills its restart interval exactly; the last one at most.
    const bool last = parts.size() + 1 == strips.size();
    if (last ? parsed->mcus > restart_interval : parsed->mcus != restart_interval) return std::nullopt;
    total += parsed->data_end - parsed->data_at + 2;  // its data and the marker before the next
    parts.push_back(*parsed);
  }
  const auto& first = strips[0];
  const StripParts& head = parts[0];
  const std::uint8_t dri[] = {marker_byte, dri_marker, 0x00, 0x04, static_cast<std::uint8_t>(restart_interval >> 8),
                              static_cast<std::uint8_t>(restart_interval & 0xFF)};

  std::vector<std::uint8_t> out;
  out.reserve(head.data_at + sizeof dri + total);
  out.insert(out.end(), first.begin(), first.begin() + head.sos_at);
  out[head.height_at] = static_cast<std::uint8_t>(height >> 8);
  out[head.height_at + 1] = static_cast<std::uint8_t>(height & 0xFF);
  out.insert(out.end(), std::begin(dri), std::end(dri));
  out.insert(out.end(), first.begin() + head.sos_at, first.begin() + head.data_at);
  for (std::size_t i = 0; i < strips.size(); ++i) {
    if (i > 0) {
      out.push_back(marker_byte);
      out.push_back(static_cast<std::uint8_t>(rst0 + (i - 1) % 8));
    }
    out.insert(out.end(), strips[i].begin() + parts[i].data_at, strips[i].begin() + parts[i].data_end);
  }
  out.push_back(marker_byte);
  out.push_back(eoi);
  return out;
}

}  // namespace tervol::remote
