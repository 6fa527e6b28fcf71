// Payload selection over the bytes of a verified package: zip central directories, gzip+tar
// streams and anything else. Selection never crashes, an entry taken from an archive is within
// the package size limit, and the kind of whatever is selected can always be told. Entry names
// also go through the unpacking rule: a name it accepts maps to a relative path without "..".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update_flow/bytes.hpp"
#include "update_flow/download/staged_store.hpp"
#include "update_flow/install/payload.hpp"
#include "update_flow/install/unpack.hpp"

namespace uf = quorvel::update_flow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const uf::ByteView package(data, size);
  const uf::Payload payload = uf::select_payload(package);
  if (payload.from_archive() && payload.bytes().size() > uf::kPackageSizeLimit) std::abort();
  if (!payload.from_archive() && (payload.bytes().data() != data || payload.bytes().size() != size))
    std::abort();
  (void)uf::classify_payload(payload.bytes());
  (void)uf::looks_like_zip(package);
  if (const auto entries = uf::read_zip_directory(package)) {
    for (const auto& entry : *entries) {
      if (const auto path = uf::contained_path(entry.name)) {
        if (path->is_absolute()) std::abort();
        for (const auto& part : *path) {
          if (part == "..") std::abort();
        }
      }
    }
  }
  return 0;
}
