#pragma once

#include <QByteArrayView>

#include <cstdint>

namespace ui::detail {

// The most the files of a pack may hold together, each compressed file counted at the size it
// says it inflates to: about what reading every file of the pack costs. Real packs hold a few
// megabytes.
constexpr std::uint64_t MaximumContentBytes = 64 * 1024 * 1024;

// Whether bytes are a Qt binary resource whose header, tree nodes, names and data blobs all
// lie inside the bytes. Qt's registerResource(const uchar*) is given no length and trusts
// every offset, so packs from outside are walked here first. Compressed blobs are not
// inflated here, but Qt allocates (and fills) the size a blob states before inflating it, so
// that size must be stated, and with the other files' sizes at most MaximumContentBytes.
bool isWellFormedResourcePack(QByteArrayView bytes);

} // namespace ui::detail
