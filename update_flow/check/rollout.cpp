/*
 * Decides whether an installation is among those a release has been let out to so far. The install
 * id and the version hash to a fixed point, the rollout and the clock give a share, and the
 * release is offered while the point lies below the share. The share never falls as the clock
 * advances, so an installation once admitted stays admitted under the same rollout.
 */
#include "update_flow/check/rollout.hpp"

#include <algorithm>
#include <string>

#include <sodium.h>

#include "formats/bytes.hpp"
#include "platform/files.hpp"

namespace quorvel::update_flow {
namespace {

constexpr std::uint64_t kMaxInstallIdFileBytes = 64;
constexpr char kHex[] = "0123456789abcdef";

std::optional<InstallId> parse_install_id(std::string_view text) {
  // One final line feed is optional; a "\r\n" ending leaves 34 characters and is refused.
  if (text.size() == 33 && text.back() == '\n') text.remove_suffix(1);
  if (text.size() != 32) return std::nullopt;
  InstallId id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    // The position in kHex is the digit's value: "a7" gives 10 * 16 + 7 = 167. Upper-case digits
    // are not found, so they void the whole id.
    const auto high = std::string_view(kHex).find(text[2 * i]);
    const auto low = std::string_view(kHex).find(text[2 * i + 1]);
    if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
    id[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return id;
}

std::string install_id_text(const InstallId& id) {
  std::string text;
  for (const auto byte : id) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text + "\n";
}

}  // namespace

double rollout_share(const Rollout& rollout, std::int64_t now) {
  const double base = std::clamp(rollout.percent, 0.0, 100.0);
  if (!rollout.start || !rollout.days || *rollout.days <= 0) return base;
  // The base share already applies before the start, and returning here keeps the elapsed part
  // from going negative.
  if (now <= *rollout.start) return base;
  // With percent 10 and days 4, one day after the start gives 86400 / 345600 = 0.25 and a share of
  // 10 + 90 * 0.25 = 32.5.
  const double elapsed = static_cast<double>(now - *rollout.start) /
                         (static_cast<double>(*rollout.days) * static_cast<double>(kSecondsPerDay));
  return std::min(100.0, base + (100.0 - base) * elapsed);
}

double rollout_bucket(const InstallId& id, std::string_view version) {
  std::array<std::uint8_t, crypto_generichash_BYTES_MIN> hash{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, hash.size());
  crypto_generichash_update(&state, id.data(), id.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(version.data()), version.size());
  crypto_generichash_final(&state, hash.data(), hash.size());
  std::uint64_t value = 0;
  // The first byte ends up most significant, so the bucket is the same on machines of either byte
  // order.
  for (int i = 0; i < 8; ++i) value = (value << 8) | hash[i];
  // The top 53 bits, which a double holds exactly: uniform in [0, 1).
  return static_cast<double>(value >> 11) * (100.0 / 9007199254740992.0);
}

bool within_rollout(const Rollout& rollout, const InstallId& id, std::string_view version, std::int64_t now) {
  // Strictly less: a share of 0 admits nobody, even bucket 0, and a share of 100 admits everyone
  // because buckets stay below 100.
  return rollout_bucket(id, version) < rollout_share(rollout, now);
}

InstallId random_install_id() {
  InstallId id{};
  // libsodium's generator needs no initialisation of its own beyond sodium_init, which is safe to
  // call again.
  if (sodium_init() < 0) return id;
  randombytes_buf(id.data(), id.size());
  return id;
}

InstallId install_id(const std::optional<std::filesystem::path>& app_data_dir) {
  if (!app_data_dir) return random_install_id();
  const auto path = *app_data_dir / kInstallIdFile;
  // A readable id returns before anything is written, which keeps the installation's buckets
  // stable between checks.
  if (const auto text = platform::read_regular_file(path, kMaxInstallIdFileBytes)) {
    if (const auto id = parse_install_id(text.value())) return *id;
  }
  const auto id = random_install_id();
  std::error_code error;
  std::filesystem::create_directories(*app_data_dir, error);
  // Not kept, the id still serves this check; the next one draws another.
  if (!error) (void)platform::replace_file(path, formats::bytes_of(install_id_text(id)));
  return id;
}

}  // namespace quorvel::update_flow
