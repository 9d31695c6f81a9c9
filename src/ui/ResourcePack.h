#pragma once

#include <QByteArrayView>

#include <cstdint>

namespace ui::detail {

// The most a compressed file of a pack may say it inflates to.
constexpr std::uint64_t MaximumInflatedBytes = 64 * 1024 * 1024;

// Whether bytes are a Qt binary resource whose header, tree nodes, names and data blobs all
// lie inside the bytes. Qt's registerResource(const uchar*) is given no length and trusts
// every offset, so packs from outside are walked here first. Compressed blobs are not
// inflated here, but Qt allocates (and fills) the size a blob states before inflating it, so
// that size must be stated and at most MaximumInflatedBytes.
bool isWellFormedResourcePack(QByteArrayView bytes);

} // namespace ui::detail
