// quorvel-release: turns built programs into a release that any static HTTPS server can publish.
//
//   quorvel-release --version 0.3.0 --secret-key minisign.key --base-url https://host/quorvel/updates
//                   --out DIR (--program PATH | --platform KEY=PATH)... [--notes TEXT | --notes-file F]
//                   [--expires-in-days N] [--timestamp SECONDS]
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
//   quorvel-release --resign --secret-key minisign.key --out DIR [--expires-in-days N]
//                   [--timestamp SECONDS]
//
// signs DIR/latest.json again, unchanged, with a new timestamp and expiry: what a scheduled job
// runs so that the published manifest never expires. The secret key's password, if it has one,
// is asked for by minisign itself.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/base64.hpp"
#include "formats/semver.hpp"

#include "platform/process.hpp"

namespace fs = std::filesystem;

namespace {

struct Options {
  std::string version;
  fs::path secret_key;
  std::string base_url;
  fs::path out;
  std::vector<std::pair<std::string, fs::path>> platforms;
  std::vector<fs::path> user_archives;
  std::vector<fs::path> debian_packages;
  std::string notes;
  bool resign = false;
  // Two weeks bounds how long anyone who answers for the server can keep showing a signed
  // manifest after the publisher moved on, while a weekly re-signing job may miss one run.
  long expires_in_days = 14;
  std::optional<std::int64_t> timestamp;  // of the manifest signature; the clock's when absent
};

constexpr long kMaxExpiryDays = 3660;
// The largest timestamp the update check reads from a trusted comment (18 digits).
constexpr std::int64_t kMaxTimestamp = 999'999'999'999'999'999;

int usage(const std::string& problem) {
  std::cerr << "quorvel-release: " << problem << "\n"
            << "usage: quorvel-release --version V --secret-key KEY --base-url URL --out DIR\n"
            << "                       (--program PATH | --platform KEY=PATH)... [--notes TEXT | "
               "--notes-file FILE]\n"
            << "                       [--user-archive PATH] [--debian-package PATH] [--expires-in-days N]\n"
            << "                       [--timestamp SECONDS]\n"
            << "       quorvel-release --resign --secret-key KEY --out DIR [--expires-in-days N]\n"
            << "                       [--timestamp SECONDS]\n";
  return 2;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a program with an argument list, standard streams inherited; answers its exit code.
int run(const std::vector<std::string>& command, const fs::path& directory = {}) {
  const auto exit_code = quorvel::platform::run_and_wait(
      command.front(), std::vector<std::string>(command.begin() + 1, command.end()), directory);
  return exit_code ? exit_code.value() : -1;
}

std::string now_rfc3339() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// The version as Debian orders it: a pre-release "-" becomes "~" (1.0.0~rc.1 before 1.0.0).
std::string debian_version(const std::string& version) {
  const auto dash = version.find('-');
  const auto plus = version.find('+');
  if (dash == std::string::npos || (plus != std::string::npos && plus < dash)) return version;
  std::string debian = version;
  debian[dash] = '~';
  return debian;
}

bool is_architecture(const std::string& text, bool debian) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    if (!(lower || digit || (debian ? c == '-' : (upper || c == '_')))) return false;
  }
  return true;
}

// "quorvel-<version>-linux-<arch>.tar.gz"
bool is_user_archive_name(const std::string& name, const std::string& version) {
  const std::string prefix = "quorvel-" + version + "-linux-";
  const std::string suffix = ".tar.gz";
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  return is_architecture(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()), false);
}

// "quorvel_<Debian version>_<arch>.deb"
bool is_debian_package_name(const std::string& name, const std::string& version) {
  const std::string prefix = "quorvel_" + debian_version(version) + "_";
  const std::string suffix = ".deb";
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  return is_architecture(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()), true);
}

// A platform key names a package file and stands in its signature's trusted comment, so it can
// neither climb out of the output folder nor carry a field separator or line break.
bool is_platform_key(const std::string& key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    if (!(lower || digit || c == '-' || c == '_')) return false;
  }
  return true;
}

std::optional<std::int64_t> parse_timestamp(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > kMaxTimestamp) return std::nullopt;
  return value;
}

std::optional<Options> parse(int argc, char** argv, std::string& problem) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--resign") {
      o.resign = true;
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
      o.platforms.emplace_back("linux-x86_64", value);
    } else if (flag == "--platform") {
      const auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0) {
        problem = "--platform takes KEY=PATH";
        return std::nullopt;
      }
      const std::string key = value.substr(0, eq);
      if (!is_platform_key(key)) {
        problem = "the platform key \"" + key + "\" may hold only a-z, 0-9, \"-\" and \"_\"";
        return std::nullopt;
      }
      o.platforms.emplace_back(key, value.substr(eq + 1));
    } else if (flag == "--user-archive") {
      o.user_archives.emplace_back(value);
    } else if (flag == "--debian-package") {
      o.debian_packages.emplace_back(value);
    } else if (flag == "--expires-in-days") {
      char* end = nullptr;
      errno = 0;
      o.expires_in_days = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || errno != 0 || o.expires_in_days < 1 ||
          o.expires_in_days > kMaxExpiryDays) {
        problem =
            "--expires-in-days takes a whole number of days from 1 to " + std::to_string(kMaxExpiryDays);
        return std::nullopt;
      }
    } else if (flag == "--timestamp") {
      o.timestamp = parse_timestamp(value);
      if (!o.timestamp) {
        problem = "--timestamp takes Unix seconds, a whole number from 0 to " + std::to_string(kMaxTimestamp);
        return std::nullopt;
      }
    } else if (flag == "--notes") {
      o.notes = value;
    } else if (flag == "--notes-file") {
      const auto text = read_file(value);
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
  if (o.resign) {
    if (o.secret_key.empty() || o.out.empty() || !o.version.empty() || !o.base_url.empty() ||
        !o.platforms.empty() || !o.notes.empty() || !o.user_archives.empty() || !o.debian_packages.empty()) {
      problem = "--resign takes only --secret-key, --out, --expires-in-days and --timestamp";
      return std::nullopt;
    }
    return o;
  }
  if (o.version.empty() || o.secret_key.empty() || o.base_url.empty() || o.out.empty() ||
      o.platforms.empty()) {
    problem = "--version, --secret-key, --base-url, --out and at least one program are required";
    return std::nullopt;
  }
  if (!quorvel::formats::parse_version(o.version)) {
    problem = "the version must be a semantic version such as 0.3.0";
    return std::nullopt;
  }
  // Two programs under one key, or one first-install package named twice, would be written to the
  // same file.
  for (std::size_t i = 0; i < o.platforms.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (o.platforms[i].first == o.platforms[j].first) {
        problem = "the platform key " + o.platforms[i].first + " is given twice";
        return std::nullopt;
      }
    }
  }
  std::vector<fs::path> first_installs = o.user_archives;
  first_installs.insert(first_installs.end(), o.debian_packages.begin(), o.debian_packages.end());
  for (std::size_t i = 0; i < first_installs.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (first_installs[i].filename() == first_installs[j].filename()) {
        problem = first_installs[i].filename().string() + " is given twice";
        return std::nullopt;
      }
    }
  }
  for (const auto& archive : o.user_archives) {
    if (!is_user_archive_name(archive.filename().string(), o.version)) {
      problem = archive.string() + " is not named quorvel-" + o.version + "-linux-<arch>.tar.gz";
      return std::nullopt;
    }
  }
  for (const auto& package : o.debian_packages) {
    if (!is_debian_package_name(package.filename().string(), o.version)) {
      problem = package.string() + " is not named quorvel_" + debian_version(o.version) + "_<arch>.deb";
      return std::nullopt;
    }
  }
  while (!o.base_url.empty() && o.base_url.back() == '/') o.base_url.pop_back();
  if (o.base_url.rfind("https://", 0) != 0) {
    problem = "the base URL must use https";
    return std::nullopt;
  }
  return o;
}

// Signs the manifest file into `signature_path` with a trusted comment that dates it and says
// until when it holds. The expiry always counts from the clock, so that a signature dated ahead
// for a recovery still expires as usual.
bool sign_manifest(const Options& options, const fs::path& manifest, const fs::path& signature_path) {
  const std::int64_t now = std::time(nullptr);
  const std::int64_t timestamp = options.timestamp.value_or(now);
  const std::string comment = "timestamp:" + std::to_string(timestamp) +
                              "\texpires:" + std::to_string(now + options.expires_in_days * 24 * 60 * 60);
  return run({"minisign", "-S", "-s", options.secret_key.string(), "-m", manifest.string(), "-x",
              signature_path.string(), "-t", comment}) == 0;
}

// Renews the signature of the published manifest without touching the manifest.
int resign(const Options& options) {
  const fs::path manifest_path = options.out / "latest.json";
  const fs::path signature_path = options.out / "latest.json.minisig";
  const fs::path partial = signature_path.string() + ".partial";
  std::error_code error;
  if (!fs::is_regular_file(manifest_path, error)) return usage("there is no " + manifest_path.string());
  if (!sign_manifest(options, manifest_path, partial)) {
    fs::remove(partial, error);
    return usage("minisign could not sign " + manifest_path.string());
  }
  fs::rename(partial, signature_path, error);
  if (error) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return usage("cannot write " + signature_path.string() + ": " + error.message());
  }
  std::cout << "latest.json.minisig\n";
  return 0;
}

// The files of one run, each written beside its final name ("<name>.partial") and renamed over
// it only when the whole release is ready, so that a failure never touches what DIR held before.
class Staging {
 public:
  // The temporary name to write `final_path` under; an announced file's name is printed once it
  // is in place (the package signatures never were, and scripts read these lines).
  fs::path add(const fs::path& final_path, bool announced = true) {
    files_.push_back({final_path, announced});
    return partial(final_path);
  }
  // Removes every temporary file of this run (final names are never touched).
  void discard() const {
    std::error_code ignored;
    for (const auto& file : files_) fs::remove(partial(file.path), ignored);
  }
  // Renames the files into place in the order they were added; on a failure the ones not yet
  // renamed are removed and the final name that could not be written is answered.
  std::optional<fs::path> commit(std::error_code& error) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      fs::rename(partial(files_[i].path), files_[i].path, error);
      if (error) {
        std::error_code ignored;
        for (std::size_t j = i; j < files_.size(); ++j) fs::remove(partial(files_[j].path), ignored);
        return files_[i].path;
      }
      if (files_[i].announced) std::cout << files_[i].path.filename().string() << "\n";
    }
    return std::nullopt;
  }

 private:
  static fs::path partial(const fs::path& path) { return path.string() + ".partial"; }
  struct File {
    fs::path path;
    bool announced;
  };
  std::vector<File> files_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string problem;
  const auto options = parse(argc, argv, problem);
  if (!options) return usage(problem);
  if (options->resign) return resign(*options);
  std::error_code error;
  fs::create_directories(options->out, error);
  if (error) return usage("cannot create " + options->out.string() + ": " + error.message());

  Staging staging;
  const auto give_up = [&staging](const std::string& message) {
    staging.discard();
    return usage(message);
  };
  // Signs a staged file; the trusted comment names its final name and the release's version.
  const auto sign_file = [&](const fs::path& file, const std::string& name, const fs::path& signature) {
    const std::string comment = "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:" + name +
                                "\tversion:" + options->version;
    return run({"minisign", "-S", "-s", options->secret_key.string(), "-m", file.string(), "-x",
                signature.string(), "-t", comment}) == 0;
  };

  nlohmann::ordered_json platforms = nlohmann::ordered_json::object();
  for (const auto& [key, program] : options->platforms) {
    const bool appimage = program.extension() == ".AppImage";
    const std::string stem = "quorvel-" + options->version + "-" + key;
    const std::string package = appimage ? stem + ".AppImage.tar.gz" : stem + ".bin";
    const fs::path package_path = options->out / package;
    const fs::path package_partial = staging.add(package_path);
    if (appimage) {
      // A program named without a folder lies in the current one.
      const fs::path folder = program.parent_path().empty() ? fs::path(".") : program.parent_path();
      if (run({"tar", "-czf", fs::absolute(package_partial).string(), "-C", folder.string(),
               program.filename().string()}) != 0) {
        return give_up("tar could not pack " + program.string());
      }
    } else if (!fs::copy_file(program, package_partial, fs::copy_options::overwrite_existing, error)) {
      return give_up("cannot copy " + program.string() + ": " + error.message());
    }

    const fs::path signature_partial = staging.add(package_path.string() + ".sig", false);
    if (!sign_file(package_partial, package, signature_partial))
      return give_up("minisign could not sign " + package_path.string());
    const auto signature = read_file(signature_partial);
    if (!signature) return give_up("cannot read " + signature_partial.string());
    platforms[key] = {{"url", options->base_url + "/" + package},
                      {"signature", quorvel::formats::encode_base64(quorvel::formats::bytes_of(*signature))}};
  }

  // The first-install packages, for the publisher's download page beside the manifest.
  std::vector<fs::path> first_installs = options->user_archives;
  first_installs.insert(first_installs.end(), options->debian_packages.begin(),
                        options->debian_packages.end());
  for (const auto& source : first_installs) {
    const std::string name = source.filename().string();
    const fs::path target = options->out / name;
    const fs::path partial = staging.add(target);
    if (!fs::copy_file(source, partial, fs::copy_options::overwrite_existing, error)) {
      return give_up("cannot copy " + source.string() + ": " + error.message());
    }
    if (!sign_file(partial, name, staging.add(target.string() + ".minisig")))
      return give_up("minisign could not sign " + target.string());
  }

  const nlohmann::ordered_json manifest = {{"version", options->version},
                                           {"notes", options->notes},
                                           {"pub_date", now_rfc3339()},
                                           {"platforms", platforms}};
  const fs::path manifest_path = options->out / "latest.json";
  const fs::path manifest_partial = staging.add(manifest_path);
  {
    std::ofstream out(manifest_partial, std::ios::binary | std::ios::trunc);
    out << manifest.dump(2) << "\n";
    if (!out.flush()) return give_up("cannot write " + manifest_partial.string());
  }
  // The signature is made over the finished bytes before either file takes its name.
  const fs::path signature_path = options->out / "latest.json.minisig";
  if (!sign_manifest(*options, manifest_partial, staging.add(signature_path)))
    return give_up("minisign could not sign " + manifest_partial.string());

  if (const auto failed = staging.commit(error)) {
    // What was renamed before is complete; a manifest without its new signature is mended by
    // --resign.
    const std::string hint = *failed == signature_path ? "; sign latest.json with --resign" : "";
    return usage("cannot write " + failed->string() + ": " + error.message() + hint);
  }
  return 0;
}
