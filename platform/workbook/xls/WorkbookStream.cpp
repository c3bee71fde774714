#include "xls/WorkbookStream.h"

#include "io/ByteIo.h"
#include "workbook/CellText.h"
#include "xls/Decrypt.h"
#include "core/EngineError.h"

#include <map>

namespace workbook::detail {

using namespace biff;

int biffVersionOf(const std::uint8_t* p, std::size_t size)
{
    if (size < 4)
        return 0;
    const std::uint16_t type = le16(p);
    const std::uint16_t len = le16(p + 2);
    switch (type) {
    case Bof2:
        return 2;
    case Bof3:
        return 3;
    case Bof4:
        return 4;
    case Bof: {
        if (size < 6 || len < 2)
            return 0;
        const std::uint16_t vers = le16(p + 4);
        if (vers == 0x0600)
            return 8;
        if (vers == 0x0500 || vers == 0x0400 || vers == 0x0300 || vers == 0x0200)
            return 5;
        // Some writers leave the version empty; the BIFF8 header is 16 bytes long.
        return len >= 16 ? 8 : 5;
    }
    default:
        return 0;
    }
}

namespace {

using Kind = WorkbookError::Kind;

// The rewrite changes BIFF8 records only; it says so for an older workbook, which it can show.
[[noreturn]] void refuseOldRewrite(const std::string& displayName, int version)
{
    ErrorSubject subject;
    subject.file = displayName;
    subject.format = version == 5 ? "Excel 5.0/95" : "Excel 4.0 or earlier";
    throw WorkbookError(Kind::OldFormatRewrite, subject,
                        "The file \"" + displayName + "\" is an " + subject.format
                            + " workbook: it can be shown, but codes are rewritten only in Excel 97-2003 "
                              "workbooks. Save it as an Excel 97-2003 workbook and try again.");
}

// The workbook stream's entry: "Workbook", or "Book" as Excel 5.0/95 names it (a few BIFF8
// writers do as well).
const CfbNode* workbookNode(const CompoundFile& container, const std::string& displayName)
{
    const CfbNode& root = container.root();
    const CfbNode* node = root.child("Workbook");
    if (node && !node->isStream())
        node = nullptr;
    if (!node) {
        node = root.child("Book");
        if (node && !node->isStream())
            node = nullptr;
    }
    if (!node)
        fail(Kind::NotWorkbook, displayName, "it holds no workbook");
    return node;
}

} // namespace

OpenedWorkbook openWorkbook(std::vector<std::uint8_t> bytes, const std::string& displayName)
{
    if (bytes.empty())
        fail(Kind::NotWorkbook, displayName, "the file is empty");
    if (!CompoundFile::hasSignature(bytes.data(), bytes.size())) {
        const int raw = biffVersionOf(bytes.data(), bytes.size());
        if (raw >= 2 && raw <= 5)
            refuseOldRewrite(displayName, raw);
        fail(Kind::NotWorkbook, displayName);
    }

    OpenedWorkbook out;
    try {
        out.container = CompoundFile::parse(std::move(bytes));
    } catch (const WorkbookError& e) {
        fail(e.kind(), displayName, e.what());
    }
    out.streamNode = workbookNode(out.container, displayName);
    try {
        out.stream = out.container.readStream(*out.streamNode);
    } catch (const WorkbookError& e) {
        fail(Kind::Damaged, displayName, e.what());
    }
    const int version = biffVersionOf(out.stream.data(), out.stream.size());
    if (version == 0)
        fail(Kind::Damaged, displayName, "its workbook stream does not start with a workbook header");
    if (version < 8)
        refuseOldRewrite(displayName, version);
    return out;
}

StreamView findWorkbookStream(const std::uint8_t* data, std::size_t size, const std::string& displayName)
{
    StreamView out;
    if (size == 0)
        fail(Kind::NotWorkbook, displayName, "the file is empty");
    if (!CompoundFile::hasSignature(data, size)) {
        const int raw = biffVersionOf(data, size);
        if (raw < 2 || raw > 5)
            fail(Kind::NotWorkbook, displayName);
        out.data = data;
        out.size = size;
        out.biff = raw;
        out.raw = true;
        return out;
    }
    try {
        out.container = CompoundFile::parseView(data, size);
    } catch (const WorkbookError& e) {
        fail(e.kind(), displayName, e.what());
    }
    const CfbNode* node = workbookNode(out.container, displayName);
    try {
        if (!out.container.streamInOneRun(*node, out.data, out.size)) {
            out.copy = out.container.readStream(*node);
            out.data = out.copy.data();
            out.size = out.copy.size();
        }
    } catch (const WorkbookError& e) {
        fail(Kind::Damaged, displayName, e.what());
    }
    out.biff = biffVersionOf(out.data, out.size);
    if (out.biff == 0)
        fail(Kind::Damaged, displayName, "its workbook stream does not start with a workbook header");
    return out;
}

Globals readGlobals(const std::vector<std::uint8_t>& stream, const std::string& displayName)
{
    const int version = biffVersionOf(stream.data(), stream.size());
    if (version < 8)
        refuseOldRewrite(displayName, version);
    if (filePassOf(stream.data(), stream.size()).present) {
        // Shown with its password, never rewritten: the new file would have to be encrypted
        // again, and nothing here could check that Excel opens it.
        ErrorSubject subject;
        subject.file = displayName;
        const bool structureOnly = canOpenWithDefaultPassword(stream.data(), stream.size(), version);
        throw WorkbookError(Kind::ProtectedRewrite, subject,
                            "The file \"" + displayName
                                + (structureOnly ? "\" is encrypted with Excel's default password (only its structure "
                                                   "is protected): it can be shown, but its codes are not rewritten. "
                                                   "Remove the workbook protection in Excel, save it and try again."
                                                 : "\" is password-protected: it can be shown with its password, but "
                                                   "its codes are not rewritten. Remove the password in Excel, save "
                                                   "it and try again."));
    }
    return readGlobals(stream.data(), stream.size(), version, displayName);
}

namespace {

// The Windows code page a font's character set stands for (the charset byte of a FONT record),
// or 0 for the sets that name none: ANSI, default, symbol, OEM.
std::uint16_t codePageOfCharset(std::uint8_t charset)
{
    switch (charset) {
    case 128: return 932;  // Shift-JIS
    case 129: return 949;  // Hangul
    case 130: return 1361; // Johab
    case 134: return 936;  // GB2312
    case 136: return 950;  // Big5
    case 161: return 1253; // Greek
    case 162: return 1254; // Turkish
    case 163: return 1258; // Vietnamese
    case 177: return 1255; // Hebrew
    case 178: return 1256; // Arabic
    case 186: return 1257; // Baltic
    case 204: return 1251; // Cyrillic
    case 222: return 874;  // Thai
    case 238: return 1250; // Central European
    default: return 0;
    }
}

} // namespace

Globals readGlobals(const std::uint8_t* stream, std::size_t size, int biff, const std::string& displayName,
                    bool decrypted)
{
    Globals g;
    g.biff = biff;
    // A BIFF5 file without a CODEPAGE record comes from a writer that used the machine's own
    // code page. Its fonts' character set says which where it names one (a Cyrillic machine's
    // Excel 5 sets 204); otherwise it is taken for a Chinese machine's. The FONT records come
    // before any text the globals decode.
    bool haveCodePage = false;
    if (biff < 8)
        g.codepage = 936;
    RecordCursor cursor(stream, size);
    Record r;
    std::map<std::uint16_t, std::string> formats;
    std::vector<std::uint16_t> xfFormats;
    bool first = true;
    bool sawEof = false;
    // BIFF8 strings carry their own width; BIFF5 ones are bytes in the workbook's code page.
    auto string = [&](const std::uint8_t* p, std::size_t avail, int lengthBytes, std::string& out) {
        return biff >= 8 ? readRecordString(p, avail, lengthBytes, g.codepage, out)
                         : readByteString(p, avail, lengthBytes, g.codepage, out);
    };
    while (cursor.next(r)) {
        if (first) {
            first = false;
            continue; // the BOF, checked when the stream was opened
        }
        switch (r.type) {
        case biff::FilePass:
            if (!decrypted)
                fail(Kind::Encrypted, displayName);
            break;
        case CodePage:
            if (r.size >= 2) {
                g.codepage = le16(r.data);
                haveCodePage = true;
            }
            break;
        case biff::Font:
            if (biff < 8 && !haveCodePage && r.size >= 13) {
                if (const std::uint16_t fromFont = codePageOfCharset(r.data[12])) {
                    g.codepage = fromFont;
                    haveCodePage = true;
                }
            }
            break;
        case DateMode:
            if (r.size >= 2)
                g.date1904 = le16(r.data) == 1;
            break;
        case Format:
            if (r.size >= 2) {
                std::string s;
                if (string(r.data + 2, r.size - 2, biff >= 8 ? 2 : 1, s))
                    formats[le16(r.data)] = s;
            }
            break;
        case Xf:
            if (r.size >= 4)
                xfFormats.push_back(le16(r.data + 2));
            break;
        case biff::BoundSheet:
            if (r.size >= 8) {
                BoundSheet b;
                b.recordOffset = r.offset;
                b.position = le32(r.data);
                b.visibility = r.data[4] & 0x03;
                b.type = r.data[5];
                string(r.data + 6, r.size - 6, 1, b.name);
                g.sheets.push_back(std::move(b));
            }
            break;
        case Sst:
            if (biff >= 8)
                g.sst = readSst(stream, size, r, g.codepage);
            break;
        case Eof:
            sawEof = true;
            break;
        default:
            break;
        }
        if (sawEof)
            break;
    }
    if (!sawEof && g.sheets.empty())
        fail(Kind::Damaged, displayName, "its workbook stream is cut short");
    g.sstCount = g.sst.size();
    g.endOffset = cursor.position();
    bool positionsWrong = false;
    for (const BoundSheet& b : g.sheets)
        positionsWrong |= !(std::size_t(b.position) + 4 <= size && le16(stream + b.position) == Bof);
    if (positionsWrong) {
        // Count the substreams after the globals once; sheet n is then the n-th of them.
        RecordCursor scan(stream, size, g.endOffset);
        int depth = 0;
        while (scan.next(r)) {
            if (r.type == Bof) {
                if (depth == 0)
                    g.substreams.push_back(r.offset);
                ++depth;
            } else if (r.type == Eof && depth > 0) {
                --depth;
            }
        }
    }
    g.xfIsDate.resize(xfFormats.size());
    for (std::size_t i = 0; i < xfFormats.size(); ++i) {
        auto it = formats.find(xfFormats[i]);
        g.xfIsDate[i] = it != formats.end() ? isDateFormat(it->second) : isBuiltInDateFormat(xfFormats[i]);
    }
    return g;
}

std::size_t sheetStart(const std::uint8_t* stream, std::size_t size, const Globals& globals, std::size_t index)
{
    const std::size_t pos = globals.sheets[index].position;
    if (pos + 4 <= size && le16(stream + pos) == Bof)
        return pos;
    return index < globals.substreams.size() ? globals.substreams[index] : SIZE_MAX;
}

std::size_t sheetStart(const std::vector<std::uint8_t>& stream, const Globals& globals, std::size_t index)
{
    return sheetStart(stream.data(), stream.size(), globals, index);
}

std::vector<std::pair<std::size_t, std::size_t>> worksheetStarts(const std::uint8_t* stream, std::size_t size,
                                                                 const Globals& globals)
{
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < globals.sheets.size(); ++i) {
        if (globals.sheets[i].type != 0)
            continue; // chart sheets, macro sheets and modules hold no cells
        const std::size_t start = sheetStart(stream, size, globals, i);
        // The BOF's substream type: a dialog sheet or a mislabelled chart is no worksheet.
        // A worksheet whose substream is missing is kept (SIZE_MAX): the file is damaged.
        if (start != SIZE_MAX && (start + 8 > size || le16(stream + start + 6) != 0x0010))
            continue;
        out.emplace_back(i, start);
    }
    return out;
}

} // namespace workbook::detail
