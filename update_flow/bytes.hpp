// The update flow's byte buffers are the format module's.
#pragma once

#include "formats/bytes.hpp"

namespace quorvel::update_flow {

using formats::Bytes;
using formats::bytes_of;
using formats::ByteView;

}  // namespace quorvel::update_flow
