// The update server at internet scale, simulated against a folder of static files:
//   A: 10^6 installations that all start work at 9:00 in the same minute and keep running;
//   B: 10^6 installations that start at 9:00 in the same minute and quit at 17:00, every day.
// Every installation keeps a manifest the server confirmed within the last 7 days when the
// simulation begins (it ran the day before). Three schedules of the indicator:
//   fixed:    a check 5 s after start that asks, then every 12 h;
//   offsets:  a check 5 s after start that asks, then every 12 h plus an offset of up to 1 h drawn
//             per run (the indicator before the check at start);
//   spread:   the check at start 5 s after start, answered from the kept manifest without a request
//             while the server confirmed it less than 7 days ago; the next check at a moment drawn
//             evenly within the following 12 h; then every 12 h plus the offset (the indicator now).
// Prints and draws (as a PNG, argument 1, default update_server_sim.png):
//   - requests per second over a day (per-minute bins) for each schedule, the peak-to-mean ratio
//     per day, and for B also within working hours;
//   - bytes served for the manifest and its signature, with and without conditional requests
//     (A, spread schedule);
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
constexpr std::int64_t kQuit = 17 * 3600;  // population B quits at 17:00
// As the check reads it (kKeptManifestFreshFor).
constexpr std::int64_t kFreshFor = 7 * kDay;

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

// The load of one day, its mean taken over the seconds from `from` to `to` of that day.
DayLoad load_of(const std::vector<std::int64_t>& counts, int day, std::int64_t from = 0,
                std::int64_t to = kDay) {
  DayLoad load;
  const auto bins = static_cast<std::size_t>(kDay / kBin);
  double total = 0;
  for (std::size_t i = 0; i < bins; ++i) {
    const double rate = static_cast<double>(counts[day * bins + i]) / kBin;
    load.per_second.push_back(rate);
    const auto at = static_cast<std::int64_t>(i) * kBin;
    if (at < from || at >= to) continue;
    load.peak = std::max(load.peak, rate);
    total += rate;
  }
  load.mean = total / static_cast<double>((to - from) / kBin);
  return load;
}

enum Schedule { kFixed, kOffsets, kSpread, kSchedules };
const char* const kScheduleNames[kSchedules] = {"fixed", "offsets", "spread"};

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
  std::uniform_int_distribution<std::int64_t> in_minute(0, 59), offset(0, kMaxOffset - 1),
      spread_draw(0, kRecheck - 1);

  const auto bins = static_cast<std::size_t>(kDays * kDay / kBin);
  std::vector<std::vector<std::int64_t>> running(kSchedules, std::vector<std::int64_t>(bins)),
      office(kSchedules, std::vector<std::int64_t>(bins));
  // Bytes for the manifest and its signature on the spread schedule of A, asked conditionally or not.
  std::int64_t bytes_plain = 0, bytes_conditional = 0, checks = 0, not_modified = 0, answered_locally = 0;
  std::vector<double> plain_by_hour(kDays * 24), conditional_by_hour(kDays * 24);
  std::int64_t office_asked_at_start = 0, office_local_at_start = 0;

  // A: start once, keep running. The kept manifest was confirmed the day before.
  for (int i = 0; i < kInstalls; ++i) {
    const std::int64_t start = kStart + in_minute(random);
    const std::int64_t period = kRecheck + offset(random);
    const std::int64_t second = start + kFirstCheck + spread_draw(random);
    for (int schedule = 0; schedule < kSchedules; ++schedule) {
      auto& counts = running[static_cast<std::size_t>(schedule)];
      if (schedule != kSpread) {
        for (std::int64_t t = start + kFirstCheck; t < kDays * kDay;
             t += schedule == kFixed ? kRecheck : period)
          ++counts[static_cast<std::size_t>(t / kBin)];
        continue;
      }
      // The check at start answers locally (the kept manifest is a day old), so every request of
      // the run is a spread or periodic check.
      ++answered_locally;
      std::int64_t seen_manifest = 0, seen_signature = 0;  // versions this install keeps
      for (std::int64_t t = second; t < kDays * kDay; t += period) {
        ++counts[static_cast<std::size_t>(t / kBin)];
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

  // B: a run from 9:00 to 17:00 every day, with fresh draws each run. Only the spread schedule
  // remembers when the server last confirmed the kept manifest: the day before the first day.
  for (int i = 0; i < kInstalls; ++i) {
    std::int64_t confirmed = -kDay + kStart + spread_draw(random) % (kQuit - kStart);
    for (int day = 0; day < kDays; ++day) {
      const std::int64_t start = day * kDay + kStart + in_minute(random);
      const std::int64_t quit = day * kDay + kQuit;
      const std::int64_t period = kRecheck + offset(random);
      const std::int64_t second = start + kFirstCheck + spread_draw(random);
      for (int schedule = 0; schedule < kSchedules; ++schedule) {
        auto& counts = office[static_cast<std::size_t>(schedule)];
        const auto ask = [&counts](std::int64_t t) { ++counts[static_cast<std::size_t>(t / kBin)]; };
        if (schedule != kSpread) {
          for (std::int64_t t = start + kFirstCheck; t < quit; t += schedule == kFixed ? kRecheck : period)
            ask(t);
          continue;
        }
        const std::int64_t at_start = start + kFirstCheck;
        if (at_start - confirmed < kFreshFor) {
          ++office_local_at_start;
        } else {
          ++office_asked_at_start;
          ask(at_start);
          confirmed = at_start;
        }
        for (std::int64_t t = second; t < quit; t += period) {
          ask(t);
          confirmed = t;
        }
      }
    }
  }

  std::printf("installs: %d per population; each keeps a manifest the server confirmed the day before\n",
              kInstalls);
  std::printf("A: all start work at 9:00 in the same minute and keep running for %d days\n", kDays);
  std::printf("requests/s               peak     mean  peak/mean\n");
  const auto row = [](const std::string& name, const DayLoad& l) {
    std::printf("%-22s %7.0f %8.1f %9.1f\n", name.c_str(), l.peak, l.mean, l.peak / l.mean);
  };
  for (const int day : {0, 1, kDays - 1}) {
    for (int schedule = 0; schedule < kSchedules; ++schedule)
      row("day " + std::to_string(day + 1) + ", " + kScheduleNames[schedule],
          load_of(running[static_cast<std::size_t>(schedule)], day));
  }
  for (int schedule = 0; schedule < kSchedules; ++schedule) {
    int settled_day = -1;
    for (int day = 0; day < kDays && settled_day < 0; ++day) {
      const auto load = load_of(running[static_cast<std::size_t>(schedule)], day);
      if (load.peak / load.mean <= 2.0) settled_day = day + 1;
    }
    std::printf("first day with peak/mean <= 2 (%s): %d\n", kScheduleNames[schedule], settled_day);
  }
  std::printf("checks at start answered from the kept manifest: %lld\n",
              static_cast<long long>(answered_locally));
  // Copies whose kept manifest is older than the bound (closed for more than 7 days) ask at start,
  // all in the start minute, on top of day 1 of the spread schedule.
  const auto spread_day1 = load_of(running[kSpread], 0);
  const auto start_bin = static_cast<std::size_t>(kStart / kBin);
  for (const double share : {0.001, 0.01, 0.05}) {
    const double extra = share * kInstalls;
    const double peak = std::max(spread_day1.peak, spread_day1.per_second[start_bin] + extra / kBin);
    const double mean = spread_day1.mean + extra / kDay;
    std::printf("day 1, spread, %4.1f %% closed > 7 days: peak %.0f, peak/mean %.1f\n", 100 * share, peak,
                peak / mean);
  }

  std::printf("B: start at 9:00 in the same minute, quit at 17:00, every day\n");
  std::printf("requests/s               peak     mean  peak/mean  (9-17: mean  peak/mean)\n");
  for (const int day : {0, 7, kDays - 1}) {
    // Without the check at start's answer from the kept manifest, a fixed period and the offsets
    // are the same here: the run ends before the second check.
    for (const int schedule : {kOffsets, kSpread}) {
      const auto& counts = office[static_cast<std::size_t>(schedule)];
      const auto whole = load_of(counts, day);
      const auto working = load_of(counts, day, kStart, kQuit);
      std::printf("%-22s %7.0f %8.1f %9.1f  %11.1f %10.1f\n",
                  ("day " + std::to_string(day + 1) + ", " + kScheduleNames[schedule]).c_str(), whole.peak,
                  whole.mean, whole.peak / whole.mean, working.mean, working.peak / working.mean);
    }
  }
  std::printf(
      "checks at start (spread): %lld answered from the kept manifest, %lld asked (kept one older than 7 "
      "days)\n",
      static_cast<long long>(office_local_at_start), static_cast<long long>(office_asked_at_start));

  std::printf(
      "A, spread: manifest + signature bytes over %d days: %.2f GB without 304s, %.2f GB with (%.1f %% "
      "saved; "
      "%.1f %% of checks answered 304)\n",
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

  // Five panels: A's day 1 (red: offsets, whose start minute runs far off the top; blue: spread),
  // A's day 14 (red: fixed 12 h; blue: spread), B's day 14 (red: offsets; blue: spread), each
  // clipped at three times the spread schedule's peak; bytes served so far on A's spread schedule
  // (red: every check answered in full, blue: with 304s); share offered over the rollout.
  for (std::size_t h = 1; h < plain_by_hour.size(); ++h) {
    plain_by_hour[h] += plain_by_hour[h - 1];
    conditional_by_hour[h] += conditional_by_hour[h - 1];
  }
  Canvas canvas(960, 1200);
  const auto panel = [&canvas](const DayLoad& red, const DayLoad& blue, int y) {
    const double top = 3 * blue.peak;
    canvas.plot(red.per_second, top, 40, y, 880, 200, {200, 30, 30});
    canvas.plot(blue.per_second, top, 40, y, 880, 200, {30, 60, 200});
  };
  panel(load_of(running[kOffsets], 0), load_of(running[kSpread], 0), 20);
  panel(load_of(running[kFixed], kDays - 1), load_of(running[kSpread], kDays - 1), 260);
  panel(load_of(office[kOffsets], kDays - 1), load_of(office[kSpread], kDays - 1), 500);
  canvas.plot(plain_by_hour, plain_by_hour.back(), 40, 740, 880, 200, {200, 30, 30});
  canvas.plot(conditional_by_hour, plain_by_hour.back(), 40, 740, 880, 200, {30, 60, 200});
  canvas.plot(offered_share, 100, 40, 980, 880, 200, {30, 150, 60});
  if (!canvas.save(png_path)) {
    std::fprintf(stderr, "cannot write %s\n", png_path.c_str());
    return 1;
  }
  std::printf("picture: %s\n", png_path.c_str());
  return 0;
}
