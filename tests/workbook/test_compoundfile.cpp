// The compound file: what the writer builds reads back whole (mini stream, several FAT
// and DIFAT sectors, metadata), rebuilt real workbooks still open in gnumeric, and broken
// containers are refused with a reason.

#include "Ssconvert.h"
#include "TestPaths.h"

#include "io/ByteIo.h"
#include "cfb/CompoundFile.h"
#include "workbook/Workbook.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace workbook;

namespace {

// Makes the same bytes for the same size and seed. The i >> 9 term sets the sectors apart: 512 * 7
// is a multiple of 256, so without it each 512-byte block would be identical and a reader that
// joined sectors in the wrong order would still pass. With it, sector 0 starts at seed and sector
// 1 at seed + 1.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> v(size);
    for (std::size_t i = 0; i < size; ++i)
        v[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
    return v;
}

// The stream sizes lie on both sides of the format's 4096-byte cutoff: 4095 bytes belong in the
// mini stream, 4096 in ordinary sectors. bigSize sets how many allocation-table sectors are
// needed.
CfbNode sampleTree(std::size_t bigSize)
{
    CfbNode root = makeRoot({{"Workbook", pattern(5000, 1)},
                             {"\x05SummaryInformation", pattern(300, 2)},
                             {"Empty", {}},
                             {"Exactly4096", pattern(4096, 3)},
                             {"Mini4095", pattern(4095, 4)},
                             {"Big", pattern(bigSize, 5)}});
    // The first and the last byte are set, so a class id that is cut or shifted on the way shows
    // up.
    root.clsid[0] = 0x20;
    root.clsid[15] = 0x46;
    // Both 32-bit halves are non-zero, so losing or swapping one changes the value.
    root.modifiedTime = 0x01D9000000000001ull;
    CfbNode storage;
    storage.name = "_VBA_PROJECT_CUR";
    storage.type = CfbNode::Type::Storage;
    storage.clsid[3] = 0x77;
    storage.stateBits = 5;
    storage.createdTime = 0x01D8000000000002ull;
    storage.modifiedTime = 0x01D8000000000003ull;
    // Copied while storage has no children yet, so inner takes over its class id, state bits and
    // times but starts empty.
    CfbNode inner = storage;
    inner.name = "VBA";
    // Sizes run from 0 to 39 * 37 = 1443 bytes, all below the cutoff, so these streams share the
    // mini stream and most end partway through a mini sector.
    for (int i = 0; i < 40; ++i) {
        CfbNode s;
        s.name = "Module" + std::to_string(i);
        s.data = pattern(static_cast<std::size_t>(i) * 37, static_cast<std::uint8_t>(i));
        inner.children.push_back(s);
    }
    // push_back copies, so inner must be complete before it goes into storage, and storage before
    // it goes into root.
    storage.children.push_back(inner);
    root.children.push_back(storage);
    return root;
}

// Walks want and looks up each child by name in got, so the order of siblings does not matter.
// Stream content is read through file, which must be the one that got was parsed from.
void expectSameTree(const CfbNode& want, const CfbNode& got, const CompoundFile& file, const std::string& path)
{
    SCOPED_TRACE(path);
    EXPECT_EQ(want.clsid, got.clsid);
    EXPECT_EQ(want.stateBits, got.stateBits);
    EXPECT_EQ(want.createdTime, got.createdTime);
    EXPECT_EQ(want.modifiedTime, got.modifiedTime);
    if (want.isStream()) {
        EXPECT_EQ(file.readStream(got), want.data);
        return;
    }
    // With equal counts, finding each wanted name also rules out extra entries. A failed ASSERT
    // leaves only this call, and the caller goes on with the next sibling.
    ASSERT_EQ(want.children.size(), got.children.size());
    for (const CfbNode& c : want.children) {
        const CfbNode* g = got.child(c.name);
        ASSERT_NE(g, nullptr) << c.name;
        expectSameTree(c, *g, file, path + "/" + c.name);
    }
}

} // namespace

TEST(CompoundFile, WhatTheWriterBuildsReadsBackWhole)
{
    // 8 MB needs more allocation-table sectors than the header lists: DIFAT sectors too.
    for (std::size_t big : {std::size_t(0), std::size_t(70000), std::size_t(8u << 20)}) {
        SCOPED_TRACE(big);
        const CfbNode tree = sampleTree(big);
        const std::vector<std::uint8_t> bytes = buildCompoundFile(tree);
        EXPECT_EQ(bytes.size() % 512, 0u);
        EXPECT_EQ(le16(bytes.data() + 26), 3); // version 3, 512-byte sectors
        // The header has room for 109 allocation-table sectors, each covering 128 sectors of 512
        // bytes, which is about 6.8 MB in all. 8 MB takes 16384 sectors and so at least 128 table
        // sectors, and the DIFAT sector count at offset 72 can't be zero.
        if (big > 7u << 20) {
            EXPECT_GT(le32(bytes.data() + 72), 0u);
        }
        const CompoundFile cf = CompoundFile::parse(bytes);
        expectSameTree(tree, cf.root(), cf, "");
        // The path is written in other letter case than the tree's names: lookup must ignore case
        // at each level.
        EXPECT_NE(cf.find("_vba_project_cur/vba/MODULE7"), nullptr);
        EXPECT_EQ(cf.find("_VBA_PROJECT_CUR/Nothing"), nullptr);
    }
}

TEST(CompoundFile, PatchingThroughExtentsChangesOnlyThatStream)
{
    const CfbNode tree = sampleTree(70000);
    std::vector<std::uint8_t> bytes = buildCompoundFile(tree);
    const CompoundFile cf = CompoundFile::parse(bytes);
    // Workbook and Big lie in ordinary sectors, Mini4095 in the mini stream, where an extent has
    // to be traced through the stream that holds the mini sectors.
    for (const char* name : {"Workbook", "Mini4095", "Big"}) {
        const CfbNode* node = cf.find(name);
        ASSERT_NE(node, nullptr);
        std::vector<std::uint8_t> copy = bytes;
        std::vector<std::uint8_t> content = cf.readStream(*node);
        // Inverting changes every byte and keeps the length, so a byte left unpatched can't go
        // unnoticed and the sector chains stay valid.
        for (auto& b : content)
            b = static_cast<std::uint8_t>(~b);
        // Each extent ties a run of the stream to its place in the file, so together the extents
        // must cover the whole stream, however scattered its sectors are.
        for (const auto& e : cf.extentsOf(*node))
            std::copy(content.begin() + static_cast<std::ptrdiff_t>(e.streamOffset),
                      content.begin() + static_cast<std::ptrdiff_t>(e.streamOffset + e.length),
                      copy.begin() + static_cast<std::ptrdiff_t>(e.fileOffset));
        const CompoundFile patched = CompoundFile::parse(copy);
        EXPECT_EQ(patched.readStream(name), content) << name;
        EXPECT_EQ(patched.readStream("Exactly4096"), tree.child("Exactly4096")->data) << name;
    }
}

TEST(CompoundFile, RebuiltRealWorkbooksStillOpen)
{
    QTemporaryDir dir;
    for (const char* file : {"readxl__inst__extdata__datasets.xls", "calamine__date.xls", "calamine__any_sheets.xls",
                             "extrame__issue47.xls"}) {
        SCOPED_TRACE(file);
        const std::vector<std::uint8_t> original
            = readFileBytes(testsupport::fixturePath(QStringLiteral("xls/") + QString::fromUtf8(file)).toStdString());
        const CompoundFile cf = CompoundFile::parse(original);
        const std::vector<std::uint8_t> rebuilt = buildCompoundFile(cf.loadTree());
        const CompoundFile again = CompoundFile::parse(rebuilt);
        EXPECT_EQ(again.paths(), cf.paths());
        // The tree is compared with what is read from the rebuilt bytes, so metadata and stream
        // contents are checked as well as the paths.
        expectSameTree(cf.loadTree(), again.root(), again, "");

        const Workbook a = readWorkbook(original, file), b = readWorkbook(rebuilt, file);
        ASSERT_EQ(a.sheets.size(), b.sheets.size());
        for (std::size_t i = 0; i < a.sheets.size(); ++i)
            EXPECT_EQ(a.sheets[i].cells.size(), b.sheets[i].cells.size());

        const QString out = dir.filePath(QString::fromUtf8(file));
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(rebuilt.data()), static_cast<qint64>(rebuilt.size()));
        // Closed before ssconvert opens the path, since buffered bytes might not have reached the
        // file yet.
        f.close();
        const testsupport::SsWorkbook ss = testsupport::ssconvertRead(out);
        EXPECT_TRUE(ss.ok) << ss.error.toStdString();
    }
}

TEST(CompoundFile, BrokenContainersAreRefusedWithAReason)
{
    const std::vector<std::uint8_t> good = buildCompoundFile(sampleTree(70000));
    const std::uint32_t firstDir = le32(good.data() + 48);
    const std::uint32_t firstFat = le32(good.data() + 76);
    // Sector n starts at (n + 1) * 512 because the header fills the first 512 bytes. Entries are 4
    // bytes each, so this reaches sectors 0 to 127, those listed in the first table sector.
    auto fatEntry = [&](std::vector<std::uint8_t>& b, std::uint32_t sector) {
        return b.data() + (static_cast<std::size_t>(firstFat) + 1) * 512 + 4 * sector;
    };
    // Header offsets 44 and 48 hold the table sector count and the first directory sector.
    // Directory entries are 128 bytes, with the type at offset 66 and the left sibling at 68. The
    // tree loop makes entry 1 its own left sibling, the chain loop makes the directory's first
    // sector its own successor, and the last case gives entry 0 the type of a storage instead of
    // the root.
    const struct {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        WorkbookError::Kind kind;
        const char* phrase;
    } cases[] = {
        {"not a compound file", [](auto& b) { b[0] = 'P'; }, WorkbookError::Kind::NotWorkbook, "not a compound file"},
        {"cut short", [](auto& b) { b.resize(300); }, WorkbookError::Kind::Damaged, "cut short"},
        {"absurd FAT count", [](auto& b) { putLe32(b.data() + 44, 0x7FFFFFFF); }, WorkbookError::Kind::Damaged,
         "allocation table"},
        {"directory past the end", [](auto& b) { putLe32(b.data() + 48, 0x00FFFFFF); }, WorkbookError::Kind::Damaged,
         "past the end"},
        {"directory chain loops", [&](auto& b) { putLe32(fatEntry(b, firstDir), firstDir); },
         WorkbookError::Kind::Damaged, "loop"},
        {"directory tree loops",
         [&](auto& b) { putLe32(b.data() + (static_cast<std::size_t>(firstDir) + 1) * 512 + 128 + 68, 1); },
         WorkbookError::Kind::Damaged, "loop"},
        {"no root entry", [&](auto& b) { b[(static_cast<std::size_t>(firstDir) + 1) * 512 + 66] = 1; },
         WorkbookError::Kind::Damaged, "root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so the failures can't add up.
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        try {
            const CompoundFile cf = CompoundFile::parse(bytes);
            // Some damage shows only when a stream is read.
            for (const std::string& p : cf.paths())
                if (cf.find(p)->isStream())
                    cf.readStream(p);
            // Reached only when neither parsing nor reading any stream threw.
            ADD_FAILURE() << "accepted";
        } catch (const WorkbookError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.phrase), std::string::npos) << e.what();
        }
    }
}
