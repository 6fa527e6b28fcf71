#include "tools/release/delta.hpp"

#include <zstd.h>

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/delta_window.hpp"
#include "tools/release/release.hpp"

namespace quorvel::release {
namespace {

namespace fs = std::filesystem;

struct CCtxDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

bool set(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value) {
  return !ZSTD_isError(ZSTD_CCtx_setParameter(context, parameter, value));
}

}  // namespace

DeltaBase parse_delta_base(const std::string& value) {
  const auto eq = value.find('=');
  if (eq != std::string::npos && eq > 0 && is_platform_key(value.substr(0, eq)))
    return {value.substr(0, eq), value.substr(eq + 1)};
  return {std::nullopt, value};
}

std::string delta_name(std::string_view version, std::string_view key, std::string_view base_hash) {
  return "quorvel-" + std::string(version) + "-" + std::string(key) + "-from-" +
         std::string(base_hash.substr(0, 16)) + ".zst";
}

std::optional<std::string> write_delta(const fs::path& base, const fs::path& target,
                                       const fs::path& partial) {
  // Both files are read whole: the encoder needs the reference in memory, and a program file is
  // bounded by the window anyway.
  const auto old_bytes = read_file(base);
  if (!old_bytes) return "cannot read " + base.string();
  const auto new_bytes = read_file(target);
  if (!new_bytes) return "cannot read " + target.string();
  const auto window = formats::delta_window_log(old_bytes->size(), new_bytes->size());
  if (!window) {
    return "a delta between " + base.string() + " and " + target.string() + " needs a window beyond " +
           std::to_string(std::uint64_t{1} << formats::kDeltaWindowLogMax) + " bytes";
  }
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
  std::string frame(ZSTD_compressBound(new_bytes->size()), '\0');
  const std::size_t written =
      ZSTD_compress2(context.get(), frame.data(), frame.size(), new_bytes->data(), new_bytes->size());
  if (ZSTD_isError(written)) return std::string("zstd: ") + ZSTD_getErrorName(written);
  frame.resize(written);
  return write_text(frame, partial);
}

std::optional<std::string> with_deltas(const std::string& manifest,
                                       const std::vector<ManifestDelta>& deltas) {
  auto json = nlohmann::ordered_json::parse(manifest, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object()) return std::nullopt;
  for (const auto& delta : deltas) {
    auto entry = platforms->find(delta.key);
    if (entry == platforms->end()) return std::nullopt;
    auto& list = (*entry)["deltas"];
    if (!list.is_array()) list = nlohmann::ordered_json::array();
    list.push_back(
        {{"from", delta.from}, {"url", delta.url}, {"size", delta.size}, {"signature", delta.signature}});
  }
  return json.dump(2) + "\n";
}

}  // namespace quorvel::release
