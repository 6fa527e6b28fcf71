// quorvel-release: turns built programs into a release that any static HTTPS server can publish.
//
//   quorvel-release --version 0.3.0 --secret-key minisign.key --base-url https://host/quorvel/updates
//                   --out DIR (--program PATH | --platform KEY=PATH)... [--notes TEXT | --notes-file F]
//                   [--expires-in-days N] [--timestamp SECONDS] [--rollout PERCENT] [--rollout-days N]
//                   [--critical]
//
// A platform KEY is lowercase letters, digits, "-" and "_": it becomes part of a file name and of a
// trusted comment. For each platform (the plain --program form is "linux-x86_64") it copies the program into
// DIR as the package "quorvel-<version>-<key>.bin" (a program whose name ends in ".AppImage" is packed as
// "quorvel-<version>-<key>.AppImage.tar.gz" instead), signs it with the minisign tool (prehashed;
// trusted comment "timestamp:<seconds>\tfile:<package>\tversion:<version>"), and finally writes
// DIR/latest.json: version, notes, pub_date and one platform entry per key with the package URL
// (base URL + "/" + package name) and the Base64 of its signature file. Last it signs the exact
// bytes of latest.json into DIR/latest.json.minisig (prehashed; trusted comment
// "timestamp:<seconds>\texpires:<seconds>"), valid for --expires-in-days days (default 14).
// --timestamp gives that signature's timestamp instead of the clock's (the expiry still counts from
// the clock): how a publisher reaches copies that took a manifest dated in the future.
//
// Everything is written under a temporary name beside its final one and renamed into place only
// when all of it is done, packages first and latest.json.minisig last; a run that fails removes
// what it wrote and leaves the files already in DIR as they were.
//
// With --user-archive PATH and --debian-package PATH it also copies the packages a new user
// installs from (the per-user archive "quorvel-<version>-linux-<arch>.tar.gz" and the Debian package
// "quorvel_<Debian version>_<arch>.deb" that `--target package` writes) into DIR under their own
// names, each with a minisign signature "<name>.minisig" that users check with the public key. A
// name that does not carry the release's version is refused.
//
// --rollout PERCENT offers the release to that share of installations' automatic checks (0 holds
// it back from all of them); --rollout-days N lets the share rise linearly from PERCENT (default 0)
// now to 100 % after N days. Both go into latest.json's "rollout" object, under its signature.
// --critical marks the release "critical": every installation's automatic check is offered it,
// whatever the rollout says (for security fixes).
//
//   quorvel-release --resign --secret-key minisign.key --out DIR [--expires-in-days N]
//                   [--timestamp SECONDS] [--rollout PERCENT] [--rollout-days N]
//                   [--critical | --no-critical]
//
// signs DIR/latest.json again, unchanged, with a new timestamp and expiry: what a scheduled job
// runs so that the published manifest never expires. With --rollout or --rollout-days it first
// replaces the manifest's rollout, with --critical or --no-critical its critical flag (the rest of
// the manifest unchanged): how a rollout is widened or halted, or a release made critical. The secret key's
// password, if it has one, is asked for by minisign itself.
//
// --delta-from [KEY=]OLD_PROGRAM (repeatable; KEY= limits it to one platform) also writes, for each
// platform, a delta that rebuilds the new program file from that old one:
// "quorvel-<version>-<key>-from-<first 16 hex digits of the old file's BLAKE2b-256>.zst" (a zstd
// frame with the old file as its reference), its signature "<name>.sig" over the new program file
// itself (trusted comment with the version), and an entry {from, url, size, signature} in that
// platform's "deltas" list of latest.json. Copies whose program file has that hash download the
// delta instead of the package.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "formats/base64.hpp"
#include "formats/delta_base.hpp"
#include "tools/release/delta.hpp"
#include "tools/release/release.hpp"

namespace fs = std::filesystem;
namespace release = quorvel::release;

namespace {

int usage(const std::string& problem) {
  std::cerr << "quorvel-release: " << problem << "\n"
            << "usage: quorvel-release --version V --secret-key KEY --base-url URL --out DIR\n"
            << "                       (--program PATH | --platform KEY=PATH)... [--notes TEXT | "
               "--notes-file FILE]\n"
            << "                       [--user-archive PATH] [--debian-package PATH] [--expires-in-days N]\n"
            << "                       [--timestamp SECONDS] [--rollout PERCENT] [--rollout-days N]\n"
            << "                       [--critical]\n"
            << "                       [--delta-from [KEY=]OLD_PROGRAM]...\n"
            << "       quorvel-release --resign --secret-key KEY --out DIR [--expires-in-days N]\n"
            << "                       [--timestamp SECONDS] [--rollout PERCENT] [--rollout-days N]\n"
            << "                       [--critical | --no-critical]\n";
  return 2;
}

std::int64_t now_seconds() {
  return std::time(nullptr);
}

std::optional<release::Options> parse(int argc, char** argv, std::string& problem) {
  release::Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--resign") {
      o.resign = true;
      continue;
    }
    if (flag == "--critical" || flag == "--no-critical") {
      const bool critical = flag == "--critical";
      if (o.critical && *o.critical != critical) {
        problem = "--critical and --no-critical exclude each other";
        return std::nullopt;
      }
      o.critical = critical;
      continue;
    }
    if (i + 1 >= argc) {
      problem = "missing value after " + flag;
      return std::nullopt;
    }
    const std::string value = argv[++i];
    if (flag == "--version") {
      o.version = value;
    } else if (flag == "--secret-key") {
      o.secret_key = value;
    } else if (flag == "--base-url") {
      o.base_url = value;
    } else if (flag == "--out") {
      o.out = value;
    } else if (flag == "--program") {
      o.platforms.emplace_back(release::kDefaultPlatformKey, value);
    } else if (flag == "--platform") {
      const auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0) {
        problem = "--platform takes KEY=PATH";
        return std::nullopt;
      }
      const std::string key = value.substr(0, eq);
      if (!release::is_platform_key(key)) {
        problem = "the platform key \"" + key + "\" may hold only a-z, 0-9, \"-\" and \"_\"";
        return std::nullopt;
      }
      o.platforms.emplace_back(key, value.substr(eq + 1));
    } else if (flag == "--user-archive") {
      o.user_archives.emplace_back(value);
    } else if (flag == "--debian-package") {
      o.debian_packages.emplace_back(value);
    } else if (flag == "--expires-in-days") {
      const auto days = release::parse_expiry_days(value);
      if (!days) {
        problem = "--expires-in-days takes a whole number of days from 1 to " +
                  std::to_string(release::kMaxExpiryDays);
        return std::nullopt;
      }
      o.expires_in_days = *days;
    } else if (flag == "--timestamp") {
      o.timestamp = release::parse_timestamp(value);
      if (!o.timestamp) {
        problem = "--timestamp takes Unix seconds, a whole number from 0 to " +
                  std::to_string(release::kMaxTimestamp);
        return std::nullopt;
      }
    } else if (flag == "--rollout") {
      o.rollout_percent = release::parse_rollout_percent(value);
      if (!o.rollout_percent) {
        problem = "--rollout takes a percentage from 0 to 100";
        return std::nullopt;
      }
    } else if (flag == "--rollout-days") {
      o.rollout_days = release::parse_rollout_days(value);
      if (!o.rollout_days) {
        problem = "--rollout-days takes a whole number of days from 1 to " +
                  std::to_string(release::kMaxRolloutDays);
        return std::nullopt;
      }
    } else if (flag == "--delta-from") {
      o.delta_from.push_back(value);
    } else if (flag == "--notes") {
      o.notes = value;
    } else if (flag == "--notes-file") {
      const auto text = release::read_file(value);
      if (!text) {
        problem = "cannot read " + value;
        return std::nullopt;
      }
      o.notes = *text;
    } else {
      problem = "unknown option " + flag;
      return std::nullopt;
    }
  }
  if (auto failed = release::check_options(o)) {
    problem = std::move(*failed);
    return std::nullopt;
  }
  return o;
}

std::chrono::sys_seconds clock_now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

bool rollout_given(const release::Options& options) {
  return options.rollout_percent || options.rollout_days;
}

// The manifest text with what the options set in it: the rollout, the critical flag. None when the
// text is not a manifest.
std::optional<std::string> with_options(std::string text, const release::Options& options) {
  if (rollout_given(options)) {
    auto changed = release::with_rollout(text, options.rollout_percent, options.rollout_days, clock_now());
    if (!changed) return std::nullopt;
    text = std::move(*changed);
  }
  if (options.critical) return release::with_critical(text, *options.critical);
  return text;
}

// Renews the signature of the published manifest; the manifest itself changes only when a new
// rollout or critical flag is given, and is then replaced together with its signature.
int resign(const release::Options& options) {
  const fs::path manifest_path = options.out / release::kManifestName;
  const fs::path signature_path = options.out / release::kManifestSignatureName;
  std::error_code error;
  if (!fs::is_regular_file(manifest_path, error)) return usage("there is no " + manifest_path.string());
  release::Staging staging;
  if (rollout_given(options) || options.critical) {
    const auto old_text = release::read_file(manifest_path);
    if (!old_text) return usage("cannot read " + manifest_path.string());
    const auto text = with_options(*old_text, options);
    if (!text) return usage(manifest_path.string() + " is not a manifest");
    const auto published = release::publish_signed(
        staging, options.secret_key,
        {manifest_path, signature_path, true,
         release::manifest_comment(options.timestamp, options.expires_in_days, now_seconds())},
        [&text](const fs::path& partial) { return release::write_text(*text, partial); });
    if (published.failure == release::Published::Failure::Write) {
      staging.discard();
      return usage(published.problem);
    }
    if (published.failure == release::Published::Failure::Sign) {
      staging.discard();
      return usage("minisign could not sign " + manifest_path.string());
    }
    if (const auto failed = staging.commit(std::cout, error))
      return usage("cannot write " + failed->string() + ": " + error.message());
    return 0;
  }
  if (!release::stage_signature(
          staging, options.secret_key, manifest_path, signature_path, true,
          release::manifest_comment(options.timestamp, options.expires_in_days, now_seconds()))) {
    staging.discard();
    return usage("minisign could not sign " + manifest_path.string());
  }
  if (staging.commit(std::cout, error))
    return usage("cannot write " + signature_path.string() + ": " + error.message());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string problem;
  const auto options = parse(argc, argv, problem);
  if (!options) return usage(problem);
  if (options->resign) return resign(*options);
  std::error_code error;
  fs::create_directories(options->out, error);
  if (error) return usage("cannot create " + options->out.string() + ": " + error.message());

  release::Staging staging;
  const auto give_up = [&staging](const std::string& message) {
    staging.discard();
    return usage(message);
  };
  using Failure = release::Published::Failure;

  std::vector<release::PlatformEntry> platforms;
  for (const auto& platform : options->platforms) {
    // Named, not a structured binding: clang before 16 cannot capture a binding in a lambda.
    const std::string& key = platform.first;
    const fs::path& program = platform.second;
    const std::string package = release::package_name(options->version, key, release::is_appimage(program));
    const fs::path package_path = options->out / package;
    const auto published = release::publish_signed(
        staging, options->secret_key,
        {package_path, package_path.string() + ".sig", false,
         release::file_comment(now_seconds(), package, options->version)},
        [&program](const fs::path& partial) { return release::write_package(program, partial); });
    if (published.failure == Failure::Write) return give_up(published.problem);
    if (published.failure == Failure::Sign)
      return give_up("minisign could not sign " + package_path.string());
    const auto signature = release::read_file(published.staged_signature);
    if (!signature) return give_up("cannot read " + published.staged_signature.string());
    platforms.push_back({key, options->base_url + "/" + package,
                         quorvel::formats::encode_base64(quorvel::formats::bytes_of(*signature))});
  }

  // Deltas from the old program files given, to each platform's new program file.
  std::vector<release::ManifestDelta> deltas;
  for (const auto& given : options->delta_from) {
    const auto base = release::parse_delta_base(given);
    if (base.key && std::none_of(options->platforms.begin(), options->platforms.end(),
                                 [&base](const auto& platform) { return platform.first == *base.key; })) {
      return give_up("--delta-from names the platform \"" + *base.key + "\", which is not given");
    }
    const auto base_hash = quorvel::formats::hash_file(base.file);
    if (!base_hash) return give_up("cannot read " + base.file.string());
    const auto from = quorvel::formats::to_hex(*base_hash);
    for (const auto& platform : options->platforms) {
      if (base.key && platform.first != *base.key) continue;
      const std::string name = release::delta_name(options->version, platform.first, from);
      const fs::path delta_path = options->out / name;
      const fs::path staged = staging.add(delta_path);
      if (const auto problem = release::write_delta(base.file, platform.second, staged))
        return give_up(*problem);
      std::error_code size_error;
      const auto size = fs::file_size(staged, size_error);
      if (size_error) return give_up("cannot read " + staged.string());
      // The signature is over the program file the delta rebuilds: the bytes a copy verifies.
      const auto signature_file = release::stage_signature(
          staging, options->secret_key, platform.second, delta_path.string() + ".sig", false,
          release::file_comment(now_seconds(), name, options->version));
      if (!signature_file) return give_up("minisign could not sign " + platform.second.string());
      const auto signature = release::read_file(*signature_file);
      if (!signature) return give_up("cannot read " + signature_file->string());
      deltas.push_back({platform.first, from, options->base_url + "/" + name, size,
                        quorvel::formats::encode_base64(quorvel::formats::bytes_of(*signature))});
    }
  }

  // The first-install packages, for the publisher's download page beside the manifest.
  std::vector<fs::path> first_installs = options->user_archives;
  first_installs.insert(first_installs.end(), options->debian_packages.begin(),
                        options->debian_packages.end());
  for (const auto& source : first_installs) {
    const std::string name = source.filename().string();
    const fs::path target = options->out / name;
    const auto published = release::publish_signed(
        staging, options->secret_key,
        {target, target.string() + ".minisig", true,
         release::file_comment(now_seconds(), name, options->version)},
        [&source](const fs::path& partial) { return release::copy_into(source, partial); });
    if (published.failure == Failure::Write) return give_up(published.problem);
    if (published.failure == Failure::Sign) return give_up("minisign could not sign " + target.string());
  }

  // The signature is made over the finished bytes before either file takes its name.
  std::string manifest =
      release::manifest_json(options->version, options->notes, release::rfc3339(clock_now()), platforms);
  manifest = with_options(std::move(manifest), *options).value();
  if (!deltas.empty()) manifest = release::with_deltas(manifest, deltas).value();
  const auto published = release::publish_signed(
      staging, options->secret_key,
      {options->out / release::kManifestName, options->out / release::kManifestSignatureName, true,
       release::manifest_comment(options->timestamp, options->expires_in_days, now_seconds())},
      [&manifest](const fs::path& partial) { return release::write_text(manifest, partial); });
  if (published.failure == Failure::Write) return give_up(published.problem);
  if (published.failure == Failure::Sign)
    return give_up("minisign could not sign " + published.staged_file.string());

  if (const auto failed = staging.commit(std::cout, error)) {
    // What was renamed before is complete; a manifest without its new signature is mended by
    // --resign.
    const std::string hint =
        *failed == options->out / release::kManifestSignatureName ? "; sign latest.json with --resign" : "";
    return usage("cannot write " + failed->string() + ": " + error.message() + hint);
  }
  return 0;
}
