#pragma once

#include <QByteArrayView>

namespace ui::detail {

// Whether bytes are a Qt binary resource whose header, tree nodes, names and data blobs all
// lie inside the bytes. Qt's registerResource(const uchar*) is given no length and trusts
// every offset, so packs from outside are walked here first. Compressed blobs are only
// bounded, not inflated (Qt checks their lengths when it inflates them).
bool isWellFormedResourcePack(QByteArrayView bytes);

} // namespace ui::detail
