#include "ui/ResourcePack.h"

#include "UiTestSupport.h"
#include "ui/AssetLibrary.h"

#include <QDirIterator>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

QByteArray readPack(const char* name)
{
    QFile file(uitest::packDir() + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Reads every file of the resource tree below the top-level entries not in `builtIn` (the
// resources Qt's own libraries carry).
void readEveryResource(const QStringList& builtIn)
{
    for (const QString& top : QDir(QStringLiteral(":/")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (builtIn.contains(top))
            continue;
        QDirIterator it(QStringLiteral(":/") + top, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                file.readAll();
        }
        QFile file(QStringLiteral(":/") + top);
        if (file.open(QIODevice::ReadOnly))
            file.readAll();
    }
}

TEST(ResourcePack, AcceptsTheBuiltPacksAndRefusesEveryTruncation)
{
    for (const char* name : {"comp", "vector"}) {
        const QByteArray pack = readPack(name);
        ASSERT_TRUE(ui::detail::isWellFormedResourcePack(pack)) << name;
        const qsizetype stride = pack.size() > 10000 ? 997 : 1;
        for (qsizetype length = 0; length < pack.size(); length += stride)
            ASSERT_FALSE(ui::detail::isWellFormedResourcePack(pack.left(length)))
                << name << " cut at " << length;
    }
}

TEST(ResourcePack, AnyCorruptedByteIsRefusedOrStaysInsideTheBytes)
{
    // Each byte in turn is flipped; whatever is accepted is registered and read in full, so a
    // read outside the bytes would stop the sanitizer build here.
    const QByteArray pack = readPack("vector");
    const QStringList builtIn = QDir(QStringLiteral(":/")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    int accepted = 0;
    for (qsizetype i = 0; i < pack.size(); ++i) {
        QByteArray corrupt = pack;
        corrupt[i] = char(corrupt[i] ^ 0xff);
        ui::AssetLibrary library;
        if (library.addPack(corrupt).isEmpty()) {
            ++accepted;
            readEveryResource(builtIn);
        }
    }
    // Flips inside file contents are harmless and accepted; flips of offsets are not.
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, pack.size());
}

// Big-endian fields of a hand-made pack.
struct PackBytes {
    QByteArray bytes = "qres";
    void u32(quint32 v)
    {
        for (int shift : {24, 16, 8, 0})
            bytes.append(char(v >> shift));
    }
    void u16(quint16 v) { bytes.append(char(v >> 8)).append(char(v)); }
};

TEST(ResourcePack, DirectoriesClaimingAllLaterNodesAreWalkedInOnePass)
{
    // Every node a directory whose children are all the nodes after it: checking each claim
    // child by child would take hours for this 6.6 MB pack.
    constexpr quint32 nodes = 300000;
    PackBytes pack;
    pack.u32(2); // version
    pack.u32(26); // tree
    pack.u32(0); // data
    pack.u32(20); // names: one empty name
    pack.u16(0);
    pack.u32(0);
    for (quint32 node = 0; node < nodes; ++node) {
        pack.u32(0); // name
        pack.u16(0x02); // directory
        pack.u32(nodes - node - 1); // children
        pack.u32(node + 1); // first child
        pack.bytes.append(8, '\0'); // modification time
    }
    EXPECT_TRUE(ui::detail::isWellFormedResourcePack(pack.bytes));
}

// A pack of `files` files, laid out as rcc lays it out, all of whose data is blob.
QByteArray packWithFiles(quint16 flags, const QByteArray& blob, quint32 files = 1)
{
    PackBytes pack;
    pack.u32(2); // version
    pack.u32(26); // tree
    pack.u32(26 + (1 + files) * 22); // data
    pack.u32(20); // names: one empty name
    pack.u16(0);
    pack.u32(0);
    pack.u32(0); // the root: name, directory, the files as its children from 1, time
    pack.u16(0x02);
    pack.u32(files);
    pack.u32(1);
    pack.bytes.append(8, '\0');
    for (quint32 file = 0; file < files; ++file) {
        pack.u32(0); // a file: name, flags, country, language, data at 0, time
        pack.u16(flags);
        pack.u16(0);
        pack.u16(0);
        pack.u32(0);
        pack.bytes.append(8, '\0');
    }
    pack.u32(quint32(blob.size()));
    return pack.bytes + blob;
}

QByteArray packWithOneFile(quint16 flags, const QByteArray& blob)
{
    return packWithFiles(flags, blob);
}

TEST(ResourcePack, TheRootMustBeAFolder)
{
    // Qt takes the root's child count and first child from the same bytes whatever its flags say:
    // this root, a file, has its locale read as one child and its data offset as that child's
    // index, 0x10000, far past the bytes (the shape of a pack the fuzzer made).
    PackBytes pack;
    pack.u32(2); // version
    pack.u32(26); // tree
    pack.u32(48); // data
    pack.u32(20); // names: one empty name
    pack.u16(0);
    pack.u32(0);
    pack.u32(0); // the root as a file: name, flags, country, language, data at 0x10000, time
    pack.u16(0x00);
    pack.u16(0);
    pack.u16(1);
    pack.u32(0x10000);
    pack.bytes.append(8, '\0');
    pack.bytes.append(0x10000, '\0'); // the blob: an empty file
    pack.u32(0);
    EXPECT_FALSE(ui::detail::isWellFormedResourcePack(pack.bytes));
    ui::AssetLibrary library;
    EXPECT_FALSE(library.addPack(pack.bytes).isEmpty());
}

QByteArray zlibClaiming(quint32 length)
{
    QByteArray data = qCompress(QByteArray(1000, 'a'));
    qToBigEndian(length, data.data());
    return data;
}

// A zstd frame header with the given descriptor and the fields after it, then some data.
QByteArray zstd(char descriptor, const QByteArray& fields)
{
    return QByteArray("\x28\xb5\x2f\xfd", 4) + descriptor + fields + QByteArray(16, 'x');
}

QByteArray littleEndian(quint64 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char(value >> (8 * i)));
    return out;
}

TEST(ResourcePack, CompressedFilesMustStateABoundedInflatedSize)
{
    // Qt allocates and fills what a compressed file says it inflates to before inflating it:
    // a 439-byte pack claiming 4 GiB made it hold 4 GiB for one read.
    constexpr quint32 bound = ui::detail::MaximumContentBytes;
    const struct {
        const char* name;
        quint16 flags;
        QByteArray blob;
        bool accepted;
    } cases[] = {
        {"stored", 0x00, "plain bytes", true},
        {"zlib as qCompress writes it", 0x01, qCompress(QByteArray(1000, 'a')), true},
        {"zlib claiming the bound", 0x01, zlibClaiming(bound), true},
        {"zlib claiming more", 0x01, zlibClaiming(bound + 1), false},
        {"zlib claiming 4 GiB", 0x01, zlibClaiming(0xfffffff0), false},
        {"zlib without its length", 0x01, "ab", false},
        {"zstd stating 300000", 0x04, zstd(char(0xa0), littleEndian(300000, 4)), true},
        {"zstd stating 4352 in 2 bytes", 0x04, zstd(char(0x60), littleEndian(0x1000, 2)), true},
        {"zstd stating 4 GiB", 0x04, zstd(char(0xa0), littleEndian(0xfffffff0, 4)), false},
        {"zstd stating 1 TiB", 0x04, zstd(char(0xe0), littleEndian(quint64(1) << 40, 8)), false},
        {"zstd stating 1256 after a window byte and a dictionary id", 0x04,
            zstd(char(0x41), QByteArray(2, '\0') + littleEndian(1000, 2)), true},
        {"zstd stating no size", 0x04, zstd(char(0x00), QByteArray(1, '\0')), false},
        {"zstd cut in its size", 0x04, QByteArray("\x28\xb5\x2f\xfd\xa0\xe0\x93", 7), false},
        {"not zstd", 0x04, "abcdefghijkl", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::detail::isWellFormedResourcePack(packWithOneFile(c.flags, c.blob)), c.accepted)
            << c.name;
}

TEST(ResourcePack, WhatAllFilesHoldTogetherIsBounded)
{
    // Reading every file costs what all of them hold: files that each stay within the bound,
    // or many file nodes sharing one blob, must not add up past it.
    constexpr quint32 bound = ui::detail::MaximumContentBytes;
    const QByteArray mebibyte(1024 * 1024, 'x');
    const struct {
        const char* name;
        quint16 flags;
        QByteArray blob;
        quint32 files;
        bool accepted;
    } cases[] = {
        {"two zlib files claiming half the bound each", 0x01, zlibClaiming(bound / 2), 2, true},
        {"two zlib files claiming more than half", 0x01, zlibClaiming(bound / 2 + 1), 2, false},
        {"a thousand zlib files claiming the bound each", 0x01, zlibClaiming(bound), 1000, false},
        {"two zstd files stating half the bound each", 0x04, zstd(char(0xa0), littleEndian(bound / 2, 4)), 2,
            true},
        {"three zstd files stating half the bound each", 0x04, zstd(char(0xa0), littleEndian(bound / 2, 4)),
            3, false},
        {"64 stored files sharing one mebibyte", 0x00, mebibyte, 64, true},
        {"65 stored files sharing one mebibyte", 0x00, mebibyte, 65, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::detail::isWellFormedResourcePack(packWithFiles(c.flags, c.blob, c.files)), c.accepted)
            << c.name;
}

TEST(ResourcePack, SkinsAreBoundedASideAndInAll)
{
    uitest::LogCapture log;
    ui::AssetLibrary library;
    // In the order asked: with the thin skin and one half held, the second half would pass the
    // budget by the thin skin's pixels. Each refusal is reported once, by name.
    const struct {
        const char* name;
        QSize size; // empty: refused
        const char* reason;
    } cases[] = {
        {"svg.sizes.limit", {8192, 2}, nullptr},
        {"svg.sizes.wide", {}, "larger than 8192 pixels a side"},
        {"png.sizes.long", {}, "larger than 8192 pixels a side"},
        {"svg.sizes.half-a", {8192, 4096}, nullptr},
        {"svg.sizes.half-b", {}, "past 67108864 pixels in all"},
    };
    for (const auto& c : cases) {
        const qsizetype logged = log.lines().size();
        const QImage skin = library.skin(QString::fromLatin1(c.name));
        EXPECT_EQ(skin.isNull() ? QSize() : skin.size(), c.size.isEmpty() ? QSize() : c.size) << c.name;
        if (!c.reason)
            continue;
        ASSERT_EQ(log.lines().size(), logged + 1) << c.name << log.joined().toStdString();
        EXPECT_TRUE(
            log.lines().back().contains(QLatin1String(c.name)) && log.lines().back().contains(c.reason))
            << log.joined().toStdString();
    }
    library.skin(QStringLiteral("svg.sizes.half-b"));
    EXPECT_EQ(log.lines().size(), 3) << log.joined().toStdString();
}

TEST(ResourcePack, PacksAreUnregisteredWithTheirLibrary)
{
    {
        ui::AssetLibrary library;
        ASSERT_EQ(library.addPack(readPack("vector")), QString());
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/vector/user.svg")));
    }
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/vector/user.svg")));
    EXPECT_EQ(ui::AssetLibrary::resourcePath(QStringLiteral("png.comp.textinput")), ":/comp/textinput.png");
    for (const char* bad : {"", "png", "png.comp", "png..x", ".comp.x", "png.comp."})
        EXPECT_EQ(ui::AssetLibrary::resourcePath(QString::fromLatin1(bad)), QString()) << bad;
}

} // namespace
