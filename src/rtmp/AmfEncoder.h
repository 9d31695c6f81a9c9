#pragma once

#include "rtmp/AmfValue.h"
#include "rtmp/Bytes.h"

#include <span>

namespace rtmp {

// AMF0 encoding. Appends to `out`; never fails. Strings longer than 65535 bytes go out as
// long strings. Member names are at most 65535 bytes by the format; a longer name is a
// programming error (it aborts debug builds and is cut in release builds). Nothing from
// the wire can produce one, since decoded names carry a 16-bit length.
void encodeAmf0(const AmfValue& value, Bytes& out);
void encodeAmf0(std::span<const AmfValue> values, Bytes& out);

} // namespace rtmp
