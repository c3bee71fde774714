// .xlsx files that are no workbook, cut short, encrypted, in a format we do not take, or built
// to exhaust memory: the reader and the rewrite refuse each with the same kind of error, a
// message naming the file, before anything large is unpacked; a file on disk is left as it was.

#include "TestPaths.h"
#include "XlsxBuild.h"

#include "workbook/CodeRewrite.h"
#include "workbook/Workbook.h"
#include "zip/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

using namespace workbook;
using namespace xlsxtest;
using Kind = WorkbookError::Kind;

namespace {

// The in-memory calls are given this as the file's name although no such file exists on disk. The
// tests then look for it in the error messages, so a message that drops the name fails.
const std::string Name = "bad.xlsx";

// An open failure is recorded with EXPECT, because ASSERT needs a function returning void. The
// caller then gets an empty vector and has to notice that itself where it matters.
std::vector<std::uint8_t> readAll(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray b = f.readAll();
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

// A workbook of one sheet whose code column holds 1001.
std::vector<ZipPart> goodParts()
{
    // The heading is an inline string in A1 and the code a plain number in A2, so a rewrite of
    // 1001 has exactly one cell to change. Tests below take index 4 of this list as the sheet's
    // part; keep that order when changing how the parts are built.
    return workbookParts({{"工资",
                           sheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>单位编码</t></is></c></row>"
                                    "<row r=\"2\"><c r=\"A2\"><v>1001</v></c></row>")}});
}

// The list is taken by value, so the caller's stays unchanged. A replaced part keeps its position,
// and therefore its index; an unknown name is appended at the end.
std::vector<ZipPart> withPart(std::vector<ZipPart> parts, const std::string& name, const std::string& content)
{
    for (ZipPart& p : parts)
        if (p.name == name) {
            p.content = content;
            return parts;
        }
    parts.push_back({name, content});
    return parts;
}

// The zip of `parts`, then `patch` applied to its bytes with the entry of `entryName` at hand.
std::vector<std::uint8_t> patched(const std::vector<ZipPart>& parts, const std::string& entryName,
                                  const std::function<void(std::vector<std::uint8_t>&, const zip::Entry&)>& patch)
{
    std::vector<std::uint8_t> bytes = bytesOf(zipOf(parts));
    // The archive is built from a pointer into `bytes`, so a patch must overwrite in place:
    // growing the vector could move the data under it.
    const zip::Archive archive(bytes.data(), bytes.size(), "x");
    for (const zip::Entry& e : archive.entries())
        if (e.name == entryName) {
            // The patch works from its own copy of the entry, so a value such as `e.crc ^ 1` comes
            // out the same for the directory record and for the local header, though the first is
            // already overwritten when the second is written.
            const zip::Entry copy = e;
            patch(bytes, copy);
            return bytes;
        }
    // A misspelt entry name would otherwise hand back an intact workbook and look like a reader
    // that accepts bad input.
    ADD_FAILURE() << "no entry " << entryName;
    return bytes;
}

// Zip fields are little-endian, so the low byte goes first: 0xFFFFFFF0 is stored as F0 FF FF FF.
// There is no range check; all four bytes from `at` must lie inside the vector.
void put32At(std::vector<std::uint8_t>& b, std::uint64_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16At(std::vector<std::uint8_t>& b, std::uint64_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Where each directory record of a zip made by zipOf starts (no extra fields, no comments).
std::vector<std::size_t> directoryRecords(const std::vector<std::uint8_t>& b)
{
    // Reads an n-byte little-endian number by starting at its highest byte: the bytes 2E 01 give
    // 0x01, then 0x01 << 8 | 0x2E = 302.
    auto le = [&](std::size_t at, int n) {
        std::size_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | b[at + static_cast<std::size_t>(i)];
        return v;
    };
    std::vector<std::size_t> out;
    // Without an archive comment the end record is exactly the last 22 bytes. It holds the
    // directory's offset at +16, and the directory runs up to the end record itself.
    const std::size_t end = b.size() - 22;
    // A directory record is 46 fixed bytes plus the name, whose length is at +28: for
    // "xl/workbook.xml" that is 46 + 15 = 61 bytes to the next record. Extra fields or comments
    // would lengthen the step and are not counted.
    for (std::size_t at = le(end + 16, 4); at < end; at += 46 + le(at + 28, 2))
        out.push_back(at);
    return out;
}

// The error reading `bytes` gives, and the one rewriting them gives.
struct Refusals {
    // The kinds and messages mean something only when the matching flag is set; without a refusal
    // the kind is merely the enum's zero value.
    bool readRefused = false, rewriteRefused = false;
    Kind readKind{}, rewriteKind{};
    std::string readMessage, rewriteMessage;
};

// The two calls have separate try blocks, so a refusal by the reader does not keep the rewrite
// from being tried. Only WorkbookError counts as a refusal; another exception type passes through
// and fails the test.
Refusals refusalsOf(const std::vector<std::uint8_t>& bytes)
{
    Refusals r;
    try {
        readWorkbook(bytes, Name);
    } catch (const WorkbookError& e) {
        r.readRefused = true;
        r.readKind = e.kind();
        r.readMessage = e.what();
    }
    try {
        std::vector<std::uint8_t> out;
        rewriteWorkbookBytes(bytes, out, {Name, "", "单位编码", {{"1001", "2001"}}, {}});
    } catch (const WorkbookError& e) {
        r.rewriteRefused = true;
        r.rewriteKind = e.kind();
        r.rewriteMessage = e.what();
    }
    return r;
}

} // namespace

TEST(XlsxBadInput, EachIsRefusedByTheReaderAndTheRewriteAlike)
{
    struct Case {
        const char* name;
        // The bytes are built only when the loop reaches the case, under its trace, so a failure
        // while building is reported with the case's name.
        std::function<std::vector<std::uint8_t>()> make;
        Kind kind;
        // Looked for in the reader's message only; the rewrite's message is checked just for the
        // file name.
        const char* says;
        // The rewrite's kind where it differs: a protected workbook the reader opens with its
        // password is never rewritten.
        std::optional<Kind> rewriteKind = std::nullopt;
    };
    const std::string ods = "application/vnd.oasis.opendocument.spreadsheet";
    const Case cases[] = {
        {"an empty file", [] { return std::vector<std::uint8_t>(); }, Kind::NotWorkbook, "is not an Excel workbook"},
        {"a zip of other files",
         [] {
             return bytesOf(zipOf({{"a.txt", "hello"}}));
         },
         Kind::NotWorkbook, "holds no Excel workbook"},
        {"an OpenDocument spreadsheet",
         [&] {
             // An OpenDocument package starts with a `mimetype` entry holding its media type, so
             // that part comes first here.
             return bytesOf(zipOf({{"mimetype", ods, true}, {"content.xml", "<office:document-content/>"}}));
         },
         Kind::NotWorkbook, ".ods"},
        {"a word-processing document",
         [] {
             std::vector<ZipPart> parts = goodParts();
             // The package's other parts still describe a spreadsheet, so the foreign root element
             // is all that gives the document away.
             parts = withPart(parts, "xl/workbook.xml", "<w:document xmlns:w=\"urn:w\"><w:body/></w:document>");
             return bytesOf(zipOf(parts));
         },
         Kind::NotWorkbook, "no spreadsheet"},
        {"a binary workbook (.xlsb)",
         [] {
             std::vector<ZipPart> parts = goodParts();
             for (ZipPart& p : parts)
                 if (p.name == "_rels/.rels")
                     p.content.replace(p.content.find("xl/workbook.xml"), 15, "xl/workbook.bin");
             parts.push_back({"xl/workbook.bin", std::string(64, '\1')});
             return bytesOf(zipOf(parts));
         },
         Kind::Unsupported, ".xlsb"},
        {"a DTD with entities in the workbook part",
         [] {
             // Expanded, `&b;` would be ten times ten letters, only 100 characters. The refusal
             // expected is therefore for the declaration itself, not for the size it expands to.
             return bytesOf(zipOf(withPart(goodParts(), "xl/workbook.xml",
                                           "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                                           "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><workbook>&b;</workbook>")));
         },
         Kind::Damaged, "document type declaration"},
        {"a DTD in the sheet",
         [] {
             return bytesOf(zipOf(
                 withPart(goodParts(), "xl/worksheets/sheet1.xml", "<!DOCTYPE w [<!ENTITY a \"b\">]><worksheet/>")));
         },
         Kind::Damaged, "document type declaration"},
        {"a part that is not XML",
         [] { return bytesOf(zipOf(withPart(goodParts(), "xl/workbook.xml", "<workbook><sheets></workbook>"))); },
         Kind::Damaged, "not well-formed XML"},
        {"a sheet cut in the middle of a tag",
         [] { return bytesOf(zipOf(withPart(goodParts(), "xl/worksheets/sheet1.xml", "<worksheet><sheetData><ro"))); },
         Kind::Damaged, "cut short"},
        {"an entry that fails its checksum",
         [] {
             return patched(goodParts(), "xl/worksheets/sheet1.xml", [](auto& b, const zip::Entry& e) {
                 // Flipping the lowest bit is sure to give a different checksum. The directory
                 // record (+16) and the local header (+14) get the same wrong value, so they agree
                 // with each other and only the unpacked data can contradict them.
                 put32At(b, e.centralOffset + 16, e.crc ^ 1);
                 put32At(b, e.localOffset + 14, e.crc ^ 1);
             });
         },
         Kind::Damaged, "checksum"},
        {"an entry whose compressed data stops short",
         [] {
             return patched(goodParts(), "xl/worksheets/sheet1.xml", [](auto& b, const zip::Entry& e) {
                 // Both headers record half the compressed length, so the deflate stream ends
                 // before its final block is complete. The remaining bytes are still in the file
                 // but belong to no entry.
                 put32At(b, e.centralOffset + 20, static_cast<std::uint32_t>(e.compressedSize / 2));
                 put32At(b, e.localOffset + 18, static_cast<std::uint32_t>(e.compressedSize / 2));
             });
         },
         Kind::Damaged, "is incomplete"},
        {"an entry whose compressed data is broken",
         [] {
             // The first block of a reserved type, which no deflate stream has.
             return patched(goodParts(), "xl/worksheets/sheet1.xml",
                            [](auto& b, const zip::Entry& e) { b[e.dataOffset] = 0xFF; });
         },
         Kind::Damaged, "broken compressed data"},
        {"an entry that unpacks to more than it says",
         [] {
             return patched(goodParts(), "xl/worksheets/sheet1.xml", [](auto& b, const zip::Entry& e) {
                 // The data is untouched and unpacks to ten bytes more than both headers now
                 // record: a part of 400 bytes would be recorded as 390.
                 put32At(b, e.centralOffset + 24, static_cast<std::uint32_t>(e.size - 10));
                 put32At(b, e.localOffset + 22, static_cast<std::uint32_t>(e.size - 10));
             });
         },
         Kind::Damaged, "more than its recorded size"},
        {"an entry that claims more than its data can unpack to",
         [] {
             // The claim is 4,294,967,280 bytes, which a few hundred compressed bytes cannot
             // reach, as deflate expands about a thousandfold at most. The value stays below
             // 0xFFFFFFFF, which zip reserves to point to a Zip64 size.
             return patched(goodParts(), "xl/worksheets/sheet1.xml",
                            [](auto& b, const zip::Entry& e) { put32At(b, e.centralOffset + 24, 0xFFFFFFF0u); });
         },
         Kind::Damaged, "out of proportion"},
        {"two directory records for one entry",
         [] {
             // A second record for the sheet pointing at the first one's data: one compressed
             // stream unpacked twice, the trick of overlapping zip bombs.
             std::vector<ZipPart> parts = goodParts();
             // The copy is expected to be entry 5, after the sheet at 4. It repeats the sheet's
             // name as well, so the word "overlap" expected below also fixes that the overlap is
             // reported ahead of the duplicate name.
             parts.push_back(parts[4]);
             std::vector<std::uint8_t> b = bytesOf(zipOf(parts));
             const std::vector<std::size_t> records = directoryRecords(b);
             // Offset 42 of a directory record holds the four-byte position of the entry's local
             // header.
             for (int i = 0; i < 4; ++i)
                 b[records[5] + 42 + i] = b[records[4] + 42 + i];
             return b;
         },
         Kind::Damaged, "overlap"},
        {"two entries of the same part name",
         [] {
             std::vector<ZipPart> parts = goodParts();
             // The name differs from the existing part's in letter case only. Part names in an
             // Office package are compared without regard to case, so the two collide.
             parts.push_back({"XL/Workbook.xml", "<workbook/>"});
             return bytesOf(zipOf(parts));
         },
         Kind::Damaged, "two zip entries are named"},
        {"a zip-encrypted entry",
         [] {
             return patched(goodParts(), "xl/worksheets/sheet1.xml", [](auto& b, const zip::Entry& e) {
                 // Bit 0 of the flags marks an encrypted entry; the OR keeps the other bits. The
                 // data itself stays plain, so the refusal has to come from the flag.
                 put16At(b, e.centralOffset + 8, static_cast<std::uint16_t>(e.flags | 1));
                 put16At(b, e.localOffset + 6, static_cast<std::uint16_t>(e.flags | 1));
             });
         },
         Kind::Unsupported, "zip-encrypted"},
        {"an unknown compression method",
         [] {
             return patched(goodParts(), "xl/worksheets/sheet1.xml", [](auto& b, const zip::Entry& e) {
                 // Method 14 is neither 0 (stored) nor 8 (deflate). The data is still as zipOf
                 // wrote it; only the recorded method changes.
                 put16At(b, e.centralOffset + 10, 14);
                 put16At(b, e.localOffset + 8, 14);
             });
         },
         Kind::Unsupported, "compressed with a method"},
        {"one part of a split zip",
         [] {
             std::vector<std::uint8_t> b = bytesOf(zipOf(goodParts()));
             // The field at +4 of the end record is the number of this disk. A whole zip has 0
             // there; 1 says that another disk precedes this one.
             put16At(b, b.size() - 22 + 4, 1);
             return b;
         },
         Kind::Damaged, "split"},
        // Read with its password (test_passwords.cpp); without one it is asked for.
        {"a password-protected .xlsx",
         [] { return readAll(testsupport::fixturePath(QStringLiteral("xlsx/calamine__pass_protected.xlsx"))); },
         Kind::PasswordNeeded, "password-protected", Kind::ProtectedRewrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Refusals r = refusalsOf(c.make());
        // The checks below need both refusals. An accepted file ends the whole test here, so the
        // cases after it are not run.
        ASSERT_TRUE(r.readRefused) << "read";
        ASSERT_TRUE(r.rewriteRefused) << "rewritten";
        EXPECT_EQ(r.readKind, c.kind) << r.readMessage;
        EXPECT_EQ(r.rewriteKind, c.rewriteKind.value_or(c.kind)) << r.rewriteMessage;
        EXPECT_NE(r.readMessage.find(c.says), std::string::npos) << r.readMessage;
        EXPECT_NE(r.readMessage.find(Name), std::string::npos) << r.readMessage;
        EXPECT_NE(r.rewriteMessage.find(Name), std::string::npos) << r.rewriteMessage;
    }
}

// A sheet of blanks that deflate squeezes a thousandfold: its declared size, out of proportion
// to the file, is refused before a byte of it is unpacked, by the reader and the rewrite.
TEST(XlsxBadInput, APartThatUnpacksOutOfProportionToTheFileIsNotUnpacked)
{
    std::vector<ZipPart> parts = goodParts();
    parts[4] = largePart("xl/worksheets/sheet1.xml", sheetXml("").substr(0, 100), 100u << 20, "</worksheet>");
    const std::vector<std::uint8_t> bomb = bytesOf(zipOf(parts));
    // Guards the premise: the part is requested at 100 << 20 = 104,857,600 bytes, so a zip under
    // 1,048,576 bytes means a ratio above 100 to 1.
    ASSERT_LT(bomb.size(), 1u << 20);
    const Refusals r = refusalsOf(bomb);
    ASSERT_TRUE(r.readRefused && r.rewriteRefused);
    EXPECT_EQ(r.readKind, Kind::Damaged);
    EXPECT_EQ(r.rewriteKind, Kind::Damaged);
    for (const std::string& m : {r.readMessage, r.rewriteMessage}) {
        EXPECT_NE(m.find("out of proportion"), std::string::npos) << m;
        // Naming the part as well tells the user which entry of the zip was refused.
        EXPECT_NE(m.find("xl/worksheets/sheet1.xml"), std::string::npos) << m;
    }
}

// Every cut of a real workbook: refused as damaged (or, with no signature left, as no
// workbook), never read in part; the rewrite of a cut file on disk leaves it and its folder
// as they were.
TEST(XlsxBadInput, AFileCutShortAtAnyLengthIsRefused)
{
    const std::vector<std::uint8_t> whole
        = readAll(testsupport::fixturePath(QStringLiteral("xlsx/calamine__date.xlsx")));
    // An unreadable fixture comes back empty, and the loop below would then pass without trying a
    // single cut.
    ASSERT_GT(whole.size(), 1000u);
    // The full length is left out, since that file is valid. The loop stops at its first wrong
    // result, which keeps one fault from being reported once for every length.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        try {
            readWorkbook(cut, Name);
            ADD_FAILURE() << "read at " << length << " bytes";
            break;
        } catch (const WorkbookError& e) {
            // A zip starts with a four-byte signature: a cut of 3 bytes cannot be recognised as a
            // zip at all, while one of 4 bytes is a zip with everything else lost.
            const Kind expected = length >= 4 ? Kind::Damaged : Kind::NotWorkbook;
            if (e.kind() != expected) {
                ADD_FAILURE() << length << " bytes: " << e.what();
                break;
            }
        }
    }

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("工资数据.xlsx"));
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    {
        // The inner scope closes the file, and so flushes it, before the rewrite opens it by name.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(cut.data()), static_cast<qint64>(cut.size()));
    }
    try {
        // Unlike the in-memory calls above, this one works on a file on disk. The last path in the
        // request names a second file in the same folder, which must not exist after the refusal.
        rewriteWorkbook({file.toStdString(),
                         "",
                         "单位编码",
                         {{"1", "2"}},
                         dir.filePath(QStringLiteral("工资数据(替换前).xlsx")).toStdString()});
        ADD_FAILURE() << "rewritten";
    } catch (const WorkbookError& e) {
        EXPECT_EQ(e.kind(), Kind::Damaged) << e.what();
    }
    EXPECT_EQ(readAll(file), cut);
    // Hidden files are listed too, so a temporary file with a leading dot would also show up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("工资数据.xlsx")});
}

// In contrast to the damaged files above, a listed sheet whose content cannot be found costs only
// itself: it goes to `skippedSheets` with a reason, and the workbook can still be read and
// rewritten.
TEST(XlsxBadInput, ASheetWithoutContentIsLeftOutAndNamedTheOthersRead)
{
    struct Case {
        const char* name;
        std::function<std::vector<ZipPart>()> parts;
        const char* reason;
    };
    const std::string first = sheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>单位编码</t></is></c></row>"
                                       "<row r=\"2\"><c r=\"A2\"><v>1001</v></c></row>");
    const std::string second = sheetXml("<row r=\"1\"><c r=\"A1\"><v>7</v></c></row>");
    const Case cases[] = {
        {"listed with no relationship (a macro sheet some writers save so)",
         [&] {
             // Only the first sheet gets a part and a relationship. The extra `<sheet>` is put in
             // front of the closing tag, whose 9 characters are replaced and written again, and
             // its rId9 leads nowhere.
             std::vector<ZipPart> parts = workbookParts({{"工资", first}});
             for (ZipPart& p : parts)
                 if (p.name == "xl/workbook.xml")
                     p.content.replace(p.content.find("</sheets>"), 9,
                                       "<sheet name=\"Macro1\" sheetId=\"9\" r:id=\"rId9\"/></sheets>");
             return parts;
         },
         "holds no content"},
        {"its worksheet part missing",
         [&] {
             // Only the part is removed. The workbook still lists the second sheet and its
             // relationship still names a target, which sets this case apart from the one above.
             std::vector<ZipPart> parts = workbookParts({{"工资", first}, {"其他", second}});
             parts.erase(std::remove_if(parts.begin(), parts.end(),
                                        [](const ZipPart& p) { return p.name == "xl/worksheets/sheet2.xml"; }),
                         parts.end());
             return parts;
         },
         "is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = bytesOf(zipOf(c.parts()));
        const Workbook book = readWorkbook(bytes, Name);
        ASSERT_EQ(book.sheets.size(), 1u);
        EXPECT_EQ(book.sheets[0].name, "工资");
        // Rows and columns count from zero here, so (1, 0) is A2. The cell holds a number, and
        // `text` has to give it without decimals.
        EXPECT_EQ(book.text(*book.sheets[0].find(1, 0)), "1001");
        ASSERT_EQ(book.skippedSheets.size(), 1u);
        EXPECT_NE(book.skippedSheets[0].reason.find(c.reason), std::string::npos) << book.skippedSheets[0].reason;
        // The rewrite finds the sheet it is asked for as the reader does.
        std::vector<std::uint8_t> out;
        const RewriteResult result
            = rewriteWorkbookBytes(bytes, out, RewriteRequest{Name, "工资", "单位编码", {{"1001", "2002"}}, {}});
        // Only A2 matches; the heading in A1 is text and must not be counted.
        EXPECT_EQ(result.cellsChanged, 1u);
        // Reading the output back shows that the result is a valid workbook holding the new code,
        // not just that the count was right.
        const Workbook after = readWorkbook(out, Name);
        EXPECT_EQ(after.text(*after.sheets[0].find(1, 0)), "2002");
    }
}
