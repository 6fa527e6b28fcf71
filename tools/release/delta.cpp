/*
 * Builds a delta as a zstd frame of the new program that refers to the old one, and lists finished
 * deltas in a release manifest. For x86-64 programs, write_delta first finds the code and unwind
 * sections with filter_regions and rewrites their relative addresses in both files. The frame is
 * then decoded again, turned back and compared with the untouched new file before it is written
 * behind a header naming the regions. Without such regions the bare frame is written. Failures
 * come back as a message, and no message means success.
 */
#include "tools/release/delta.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/delta_filter.hpp"
#include "formats/delta_window.hpp"
#include "tools/release/release.hpp"

namespace quorvel::release {
namespace {

namespace fs = std::filesystem;

// Frees the encoder on every path out of write_delta, early error returns included.
struct CCtxDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

struct DCtxDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// True means the encoder accepted the value, so the calls can be chained in one condition.
bool set(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value) {
  return !ZSTD_isError(ZSTD_CCtx_setParameter(context, parameter, value));
}

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint64_t kElfMachineX86_64 = 62;
constexpr std::uint64_t kPeMachineAmd64 = 0x8664;
constexpr std::uint64_t kElfProgbits = 1;

// Works from the highest byte down: the bytes 34 12 read with width 2 give 0x12 first, then
// 0x1234. There is no bounds check, so callers must know that the bytes exist.
std::uint64_t little(Bytes bytes, std::uint64_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::uint64_t>(i)];
  return value;
}

// Subtracts instead of adding, because at + length could wrap around for values read from a file.
// With 100 bytes, a range at 90 of length 20 fails since 20 is more than the 10 left.
bool fits(Bytes bytes, std::uint64_t at, std::uint64_t length) {
  return at <= bytes.size() && length <= bytes.size() - at;
}

// Compares whole names, so ".eh_frame" and ".eh_frame_hdr" are never mistaken for each other.
std::optional<formats::FilterKind> kind_of_section(std::string_view name) {
  if (name == ".text") return formats::FilterKind::calls;
  if (name == ".eh_frame_hdr") return formats::FilterKind::unwind_index;
  if (name == ".eh_frame") return formats::FilterKind::unwind_frames;
  return std::nullopt;
}

// x86-64 ELF: the sections by name through the section header table (ELF64 header: e_shoff at
// 0x28, e_shentsize, e_shnum and e_shstrndx at 0x3A; a section header: name, type, flags,
// address at 16, offset at 24, size at 32).
std::vector<formats::FilterRegion> elf_regions(Bytes bytes) {
  std::vector<formats::FilterRegion> regions;
  constexpr std::uint64_t kSectionHeader = 64;
  // These header reads end at byte 64, the smallest size filter_regions lets through.
  const std::uint64_t table = little(bytes, 0x28, 8);
  const std::uint64_t count = little(bytes, 0x3C, 2);
  const std::uint64_t names_index = little(bytes, 0x3E, 2);
  // The field offsets used below hold only for 64-byte entries. The index check also refuses an
  // empty table, as no index is below a count of 0.
  if (little(bytes, 0x3A, 2) != kSectionHeader || names_index >= count ||
      !fits(bytes, table, count * kSectionHeader)) {
    return regions;
  }
  const auto header = [&](std::uint64_t index) { return table + index * kSectionHeader; };
  const std::uint64_t names = little(bytes, header(names_index) + 24, 8);
  const std::uint64_t names_size = little(bytes, header(names_index) + 32, 8);
  if (!fits(bytes, names, names_size)) return regions;
  const std::string_view name_table(reinterpret_cast<const char*>(bytes.data() + names), names_size);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = header(i);
    const std::uint64_t name = little(bytes, at, 4);
    // A bad name skips this one section; the others are still used.
    if (name >= name_table.size()) continue;
    const auto end = name_table.find('\0', name);
    // A name that runs off the table without a terminator is skipped as well.
    if (end == std::string_view::npos) continue;
    const auto kind = kind_of_section(name_table.substr(name, end - name));
    const std::uint64_t offset = little(bytes, at + 24, 8);
    const std::uint64_t length = little(bytes, at + 32, 8);
    // Only sections with bytes in the file.
    if (kind && little(bytes, at + 4, 4) == kElfProgbits && fits(bytes, offset, length))
      regions.push_back({*kind, offset, length, little(bytes, at + 16, 8)});
  }
  return regions;
}

// x86-64 PE: the code section; its unwind data (.pdata) holds image-relative addresses already.
// (e_lfanew at 0x3C; after "PE\0\0": machine, section count, optional header size at 20; a
// section header: name, size in memory, address, size in the file, offset.)
std::vector<formats::FilterRegion> pe_regions(Bytes bytes) {
  std::vector<formats::FilterRegion> regions;
  const std::uint64_t pe = little(bytes, 0x3C, 4);
  // The 24 bytes are the signature and the file header, which covers the reads up to pe + 22.
  if (!fits(bytes, pe, 24) || std::memcmp(bytes.data() + pe, "PE\0\0", 4) != 0 ||
      little(bytes, pe + 4, 2) != kPeMachineAmd64) {
    return regions;
  }
  constexpr std::uint64_t kSectionHeader = 40;
  const std::uint64_t count = little(bytes, pe + 6, 2);
  // The section table follows the optional header, whose size varies and is therefore read from
  // the file.
  const std::uint64_t table = pe + 24 + little(bytes, pe + 20, 2);
  if (!fits(bytes, table, count * kSectionHeader)) return regions;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = table + i * kSectionHeader;
    // The name field is eight bytes padded with zeros, so comparing all eight keeps out longer
    // names such as ".textbss".
    if (std::memcmp(bytes.data() + at, ".text\0\0\0", 8) != 0) continue;
    const std::uint64_t offset = little(bytes, at + 20, 4);
    // The size in the file is padded and the size in memory can exceed what is stored, so the
    // smaller one is the real code: 0x1234 in memory and 0x1400 in the file give 0x1234.
    const std::uint64_t length = std::min(little(bytes, at + 8, 4), little(bytes, at + 16, 4));
    if (fits(bytes, offset, length))
      regions.push_back({formats::FilterKind::calls, offset, length, little(bytes, at + 12, 4)});
  }
  return regions;
}

// A view into the string, valid only until the string is resized or destroyed.
Bytes bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::span<std::uint8_t> writable_bytes_of(std::string& text) {
  return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Splits at the first equals sign, and only if the text before it is a platform key. Otherwise the
// whole value is the path, so a path that contains an equals sign still works.
DeltaBase parse_delta_base(const std::string& value) {
  const auto eq = value.find('=');
  if (eq != std::string::npos && eq > 0 && is_platform_key(value.substr(0, eq)))
    return {value.substr(0, eq), value.substr(eq + 1)};
  return {std::nullopt, value};
}

// Only the first 16 characters of the hash go into the name; a shorter hash is used whole.
std::string delta_name(std::string_view version, std::string_view key, std::string_view base_hash) {
  return "quorvel-" + std::string(version) + "-" + std::string(key) + "-from-" +
         std::string(base_hash.substr(0, 16)) + ".zst";
}

std::vector<formats::FilterRegion> filter_regions(std::span<const std::uint8_t> program) {
  std::vector<formats::FilterRegion> regions;
  // The 64 bytes cover every fixed header field read before the first bounds check. The ELF
  // literal is split because the E would otherwise be read as part of the hex escape.
  if (program.size() >= 64 &&
      std::memcmp(program.data(),
                  "\x7f"
                  "ELF\x02\x01",
                  6) == 0 &&
      little(program, 18, 2) == kElfMachineX86_64) {
    regions = elf_regions(program);
  } else if (program.size() >= 64 && program[0] == 'M' && program[1] == 'Z') {
    regions = pe_regions(program);
  }
  // Sorting by offset lets the overlap check below look at the last kept region only.
  std::sort(regions.begin(), regions.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
  // What the decoder takes: non-empty regions in order, none overlapping, tables within the bound.
  std::vector<formats::FilterRegion> kept;
  for (const auto& region : regions) {
    if (region.length == 0) continue;
    if (region.kind != formats::FilterKind::calls && region.length > formats::kDeltaMaxTableRegion) continue;
    // After a region at 100 of length 50, one at 149 is dropped and one at 150 is kept.
    if (!kept.empty() && region.offset < kept.back().offset + kept.back().length) continue;
    // At the limit the regions with the lowest offsets stay, and the rest of the file is simply
    // left unfiltered.
    if (kept.size() == formats::kDeltaMaxRegions) break;
    kept.push_back(region);
  }
  return kept;
}

std::optional<std::string> write_delta(const fs::path& base, const fs::path& target,
                                       const fs::path& partial) {
  // Both files are read whole: the encoder needs the reference in memory, and a program file is
  // bounded by the window anyway.
  auto old_bytes = read_file(base);
  if (!old_bytes) return "cannot read " + base.string();
  auto new_bytes = read_file(target);
  if (!new_bytes) return "cannot read " + target.string();
  // x86-64 programs are diffed with their relative addresses made absolute: code that moved then
  // still matches the old file, where zstd would otherwise spell out every changed displacement.
  formats::DeltaHeader header;
  header.old_regions = filter_regions(bytes_of(*old_bytes));
  header.new_regions = filter_regions(bytes_of(*new_bytes));
  // Regions on one side are enough, since the decoder then needs the header to repeat or undo the
  // filtering.
  const bool filtered = !header.old_regions.empty() || !header.new_regions.empty();
  // Copied before the filter overwrites new_bytes in place; the final comparison needs the real
  // bytes.
  const std::string original = filtered ? *new_bytes : std::string();
  formats::filter_to_absolute(writable_bytes_of(*old_bytes), header.old_regions);
  formats::filter_to_absolute(writable_bytes_of(*new_bytes), header.new_regions);
  // The filter works in place and leaves both sizes as they were. The window depends on both
  // because matches reach back from the new file into the old one.
  const auto window = formats::delta_window_log(old_bytes->size(), new_bytes->size());
  if (!window) {
    return "a delta between " + base.string() + " and " + target.string() + " needs a window beyond " +
           std::to_string(std::uint64_t{1} << formats::kDeltaWindowLogMax) + " bytes";
  }
  // The encoder keeps a pointer to the prefix, not a copy, so old_bytes must stay alive and
  // unchanged until the compression is done. A prefix serves one frame only.
  std::unique_ptr<ZSTD_CCtx, CCtxDeleter> context(ZSTD_createCCtx());
  // Long-distance matching finds the old file's runs however far they moved; the checksum lets
  // the decoder tell a damaged frame before the signature does.
  if (!context || !set(context.get(), ZSTD_c_compressionLevel, kDeltaLevel) ||
      !set(context.get(), ZSTD_c_windowLog, *window) ||
      !set(context.get(), ZSTD_c_enableLongDistanceMatching, 1) ||
      !set(context.get(), ZSTD_c_checksumFlag, 1) || !set(context.get(), ZSTD_c_contentSizeFlag, 1) ||
      ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context.get(), new_bytes->size())) ||
      ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), old_bytes->data(), old_bytes->size()))) {
    return std::string("the zstd encoder refused its settings");
  }
  // The bound is the worst case for this input, so the output cannot run out of room; the string
  // is cut to the written size afterwards.
  std::string frame(ZSTD_compressBound(new_bytes->size()), '\0');
  const std::size_t written =
      ZSTD_compress2(context.get(), frame.data(), frame.size(), new_bytes->data(), new_bytes->size());
  if (ZSTD_isError(written)) return std::string("zstd: ") + ZSTD_getErrorName(written);
  frame.resize(written);
  // No header goes in front here, as there is no filtering to undo.
  if (!filtered) return write_text(frame, partial);

  // Decoded and unfiltered here as a copy will, so that a fault in the filter fails the release,
  // not every copy's delta.
  std::unique_ptr<ZSTD_DCtx, DCtxDeleter> decoder(ZSTD_createDCtx());
  // The decoder gets the old file in its filtered form, because that is the prefix the encoder
  // saw. Its window limit is raised since zstd by default refuses frames with very large windows.
  std::string rebuilt(new_bytes->size(), '\0');
  if (!decoder ||
      ZSTD_isError(ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, formats::kDeltaWindowLogMax)) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(decoder.get(), old_bytes->data(), old_bytes->size()))) {
    return std::string("the zstd decoder refused its settings");
  }
  const std::size_t decoded =
      ZSTD_decompressDCtx(decoder.get(), rebuilt.data(), rebuilt.size(), frame.data(), frame.size());
  if (ZSTD_isError(decoded) || decoded != rebuilt.size()) return std::string("the delta does not decode");
  // Only the new file's regions are turned back; the old file's served to prepare the prefix.
  formats::filter_to_relative(writable_bytes_of(rebuilt), header.new_regions);
  if (rebuilt != original) return "the filtered delta does not rebuild " + target.string();
  return write_text(formats::write_delta_header(header) + frame, partial);
}

// Nothing is returned if the manifest is not a JSON object, has no "platforms" object or lacks an
// entry for a delta's key. One unknown key gives up the whole result, so a partly extended
// manifest never gets out.
std::optional<std::string> with_deltas(const std::string& manifest,
                                       const std::vector<ManifestDelta>& deltas) {
  // The ordered type keeps the manifest's keys in their order. With exceptions off, a parse error
  // yields a discarded value, which is checked next.
  auto json = nlohmann::ordered_json::parse(manifest, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object()) return std::nullopt;
  for (const auto& delta : deltas) {
    auto entry = platforms->find(delta.key);
    if (entry == platforms->end()) return std::nullopt;
    // Indexing creates a null entry when "deltas" is missing, and the next line turns it into an
    // array. An existing array is kept and added to.
    auto& list = (*entry)["deltas"];
    if (!list.is_array()) list = nlohmann::ordered_json::array();
    list.push_back(
        {{"from", delta.from}, {"url", delta.url}, {"size", delta.size}, {"signature", delta.signature}});
  }
  return json.dump(2) + "\n";
}

}  // namespace quorvel::release
