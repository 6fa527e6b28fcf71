// The update server at internet scale, simulated: 10^6 installations that all start work in the
// same minute and keep running, each checking 5 s after start and then on the indicator's
// schedule (every 12 h plus an offset of up to 1 h drawn per run), against a folder of static
// files. Prints and draws (as a PNG, argument 1, default update_server_sim.png):
//   - requests per second over a day (per-minute bins), with and without the random offsets, on
//     the first day and once the schedule has settled;
//   - bytes served for the manifest and its signature, with and without conditional requests;
//   - the share of installations offered a release over a rollout's days, from the real buckets.
// The figures are a model, not a measurement: sizes below are those of a release made by
// quorvel-release with four platforms.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "update_flow/check/rollout.hpp"

namespace {

using quorvel::update_flow::InstallId;
using quorvel::update_flow::Rollout;

constexpr int kInstalls = 1'000'000;
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kBin = 60;
constexpr std::int64_t kFirstCheck = 5;
constexpr std::int64_t kRecheck = 12 * 3600;
constexpr std::int64_t kMaxOffset = 3600;
constexpr int kDays = 14;
constexpr std::int64_t kStart = 9 * 3600;  // everyone starts work at 9:00, in the same minute

// Sizes in bytes: a response head, the manifest and its signature.
constexpr std::int64_t kHead = 300;
constexpr std::int64_t kManifest = 2'400;
constexpr std::int64_t kSignature = 330;
// The publisher releases on day 1 and the weekly job renews the signature on day 8.
constexpr std::int64_t kReleaseAt = 1 * kDay + 10 * 3600;
constexpr std::int64_t kResignAt = 8 * kDay + 3 * 3600;

struct DayLoad {
  std::vector<double> per_second;  // one value per minute of the day
  double peak = 0, mean = 0;
};

DayLoad load_of(const std::vector<std::int64_t>& counts, int day) {
  DayLoad load;
  const auto bins = static_cast<std::size_t>(kDay / kBin);
  double total = 0;
  for (std::size_t i = 0; i < bins; ++i) {
    const double rate = static_cast<double>(counts[day * bins + i]) / kBin;
    load.per_second.push_back(rate);
    load.peak = std::max(load.peak, rate);
    total += rate;
  }
  load.mean = total / static_cast<double>(bins);
  return load;
}

// --- A minimal PNG writer: RGB, stored (uncompressed) deflate blocks ---------------------------------

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  put32(png, crc32(body.data(), body.size()));
}

class Canvas {
 public:
  Canvas(int width, int height)
      : w_(width), h_(height), pixels_(static_cast<std::size_t>(width * height * 3), 255) {}
  void dot(int x, int y, std::array<std::uint8_t, 3> c) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    std::copy(c.begin(), c.end(), pixels_.begin() + (static_cast<std::ptrdiff_t>(y) * w_ + x) * 3);
  }
  void line(int x0, int y0, int x1, int y1, std::array<std::uint8_t, 3> c) {
    const int steps = std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1});
    for (int i = 0; i <= steps; ++i) dot(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, c);
  }
  // A series scaled into the box (x, y, w, h), its largest value at `top`.
  void plot(const std::vector<double>& values, double top, int x, int y, int w, int h,
            std::array<std::uint8_t, 3> c) {
    line(x, y + h, x + w, y + h, {0, 0, 0});
    line(x, y, x, y + h, {0, 0, 0});
    for (std::size_t i = 1; i < values.size(); ++i) {
      const auto px = [&](std::size_t j) {
        return x + static_cast<int>(static_cast<double>(j) * w / (values.size() - 1));
      };
      const auto py = [&](std::size_t j) {
        return y + h - static_cast<int>(std::min(values[j], top) / top * h);
      };
      line(px(i - 1), py(i - 1), px(i), py(i), c);
    }
  }
  bool save(const std::string& path) const {
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < h_; ++y) {
      raw.push_back(0);
      raw.insert(raw.end(), pixels_.begin() + static_cast<std::ptrdiff_t>(y) * w_ * 3,
                 pixels_.begin() + static_cast<std::ptrdiff_t>(y + 1) * w_ * 3);
    }
    std::vector<std::uint8_t> z = {0x78, 0x01};
    std::uint32_t a = 1, b = 0;
    for (const auto byte : raw) a = (a + byte) % 65521, b = (b + a) % 65521;
    for (std::size_t at = 0; at < raw.size(); at += 65535) {
      const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(65535, raw.size() - at));
      z.push_back(at + n == raw.size() ? 1 : 0);
      z.push_back(n & 0xff), z.push_back(n >> 8), z.push_back(~n & 0xff), z.push_back((~n >> 8) & 0xff);
      z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
               raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    put32(z, (b << 16) | a);
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    put32(header, static_cast<std::uint32_t>(w_));
    put32(header, static_cast<std::uint32_t>(h_));
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(out);
  }

 private:
  int w_, h_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string png_path = argc > 1 ? argv[1] : "update_server_sim.png";
  std::mt19937_64 random(20261214);
  std::uniform_int_distribution<std::int64_t> in_minute(0, 59), offset(0, kMaxOffset - 1);

  const auto bins = static_cast<std::size_t>(kDays * kDay / kBin);
  std::vector<std::int64_t> with_offsets(bins), without_offsets(bins);
  // Bytes for the manifest and its signature, asked conditionally or not.
  std::int64_t bytes_plain = 0, bytes_conditional = 0, checks = 0, not_modified = 0;
  std::vector<double> plain_by_hour(kDays * 24), conditional_by_hour(kDays * 24);
  for (int i = 0; i < kInstalls; ++i) {
    const std::int64_t start = kStart + in_minute(random);
    const std::int64_t period = kRecheck + offset(random);
    for (const bool spread : {true, false}) {
      auto& counts = spread ? with_offsets : without_offsets;
      std::int64_t seen_manifest = -1, seen_signature = -1;  // versions this install keeps
      for (std::int64_t t = start + kFirstCheck; t < kDays * kDay; t += spread ? period : kRecheck) {
        ++counts[static_cast<std::size_t>(t / kBin)];
        if (!spread) continue;
        const std::int64_t manifest_version = t >= kReleaseAt ? 1 : 0;
        const std::int64_t signature_version = manifest_version + (t >= kResignAt ? 1 : 0);
        ++checks;
        const std::int64_t conditional = 2 * kHead + (seen_manifest == manifest_version ? 0 : kManifest) +
                                         (seen_signature == signature_version ? 0 : kSignature);
        bytes_plain += 2 * kHead + kManifest + kSignature;
        bytes_conditional += conditional;
        plain_by_hour[static_cast<std::size_t>(t / 3600)] += 2 * kHead + kManifest + kSignature;
        conditional_by_hour[static_cast<std::size_t>(t / 3600)] += static_cast<double>(conditional);
        not_modified += seen_manifest == manifest_version ? 1 : 0;
        seen_manifest = manifest_version, seen_signature = signature_version;
      }
    }
  }

  const auto first_with = load_of(with_offsets, 0), first_without = load_of(without_offsets, 0);
  const auto later_with = load_of(with_offsets, kDays - 1),
             later_without = load_of(without_offsets, kDays - 1);
  std::printf(
      "installs: %d, all starting work 9:00 in the same minute; checks 5 s after start, then every 12 h\n",
      kInstalls);
  std::printf("requests/s        peak     mean  peak/mean\n");
  const auto row = [](const char* name, const DayLoad& l) {
    std::printf("%-16s %7.0f %8.1f %9.1f\n", name, l.peak, l.mean, l.peak / l.mean);
  };
  row("day 1, fixed", first_without);
  row("day 1, offsets", first_with);
  row("day 14, fixed", later_without);
  row("day 14, offsets", later_with);
  int settled_day = -1;
  for (int day = 0; day < kDays && settled_day < 0; ++day) {
    const auto load = load_of(with_offsets, day);
    if (load.peak / load.mean <= 2.0) settled_day = day + 1;
  }
  std::printf("first day with peak/mean <= 2 (offsets): %d\n", settled_day);

  std::printf(
      "manifest + signature bytes over %d days: %.2f GB without 304s, %.2f GB with (%.1f %% saved; %.1f %% "
      "of checks answered 304)\n",
      kDays, bytes_plain / 1e9, bytes_conditional / 1e9,
      100.0 * (1 - double(bytes_conditional) / double(bytes_plain)),
      100.0 * double(not_modified) / double(checks));
  const double body_plain = double(checks) * (kManifest + kSignature);
  const double body_conditional = double(bytes_conditional) - double(checks) * 2 * kHead;
  std::printf("manifest bodies alone: %.1f %% saved\n", 100.0 * (1 - body_conditional / body_plain));
  // Behind a CDN with max-age=300 the origin sees at most one revalidation per edge per 5 minutes.
  constexpr int kEdges = 50;
  std::printf("origin requests per day behind %d CDN edges (max-age 300): %d, against %.0f checks\n", kEdges,
              kEdges * 2 * static_cast<int>(kDay / 300), double(checks) / kDays);

  // The share offered over a rollout of 7 days, from the buckets of 10^6 random install ids.
  std::vector<double> bucket(kInstalls);
  for (auto& b : bucket)
    b = quorvel::update_flow::rollout_bucket(quorvel::update_flow::random_install_id(), "0.4.0");
  const Rollout rollout{0, 0, 7};
  std::vector<double> offered_share;
  std::printf("rollout over 7 days, share offered at the end of day:");
  for (int hour = 0; hour <= 8 * 24; ++hour) {
    const double share = quorvel::update_flow::rollout_share(rollout, hour * 3600);
    const auto offered = std::count_if(bucket.begin(), bucket.end(), [share](double b) { return b < share; });
    offered_share.push_back(100.0 * static_cast<double>(offered) / kInstalls);
    if (hour % 24 == 0 && hour > 0) std::printf(" %d:%.1f%%", hour / 24, offered_share.back());
  }
  std::printf("\n");

  // Four panels: day 1 and day 14 request rates (red: fixed 12 h, blue: with offsets; day 1 clipped
  // at 1/20 of its peak, day 14 at three times the offsets' peak), bytes served so far (red: every
  // check answered in full, blue: with 304s), share offered over the rollout.
  for (std::size_t h = 1; h < plain_by_hour.size(); ++h) {
    plain_by_hour[h] += plain_by_hour[h - 1];
    conditional_by_hour[h] += conditional_by_hour[h - 1];
  }
  Canvas canvas(960, 960);
  const double top = std::max(first_with.peak, first_without.peak);
  canvas.plot(first_without.per_second, top / 20, 40, 20, 880, 200, {200, 30, 30});
  canvas.plot(first_with.per_second, top / 20, 40, 20, 880, 200, {30, 60, 200});
  canvas.plot(later_without.per_second, 3 * later_with.peak, 40, 260, 880, 200, {200, 30, 30});
  canvas.plot(later_with.per_second, 3 * later_with.peak, 40, 260, 880, 200, {30, 60, 200});
  canvas.plot(plain_by_hour, plain_by_hour.back(), 40, 500, 880, 200, {200, 30, 30});
  canvas.plot(conditional_by_hour, plain_by_hour.back(), 40, 500, 880, 200, {30, 60, 200});
  canvas.plot(offered_share, 100, 40, 740, 880, 200, {30, 150, 60});
  if (!canvas.save(png_path)) {
    std::fprintf(stderr, "cannot write %s\n", png_path.c_str());
    return 1;
  }
  std::printf("picture: %s\n", png_path.c_str());
  return 0;
}
