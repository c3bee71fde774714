/*
 * Turns the raw bytes of an .xls file into its BIFF8 stream, then reads the workbook-wide records
 * at the head of that stream. openWorkbook rejects what cannot be read and returns the container
 * with its stream; readGlobals walks the stream up to the globals' EOF; sheetStart uses that
 * result to find a sheet's BOF. The order matters: readGlobals skips the first record unchecked
 * and relies on openWorkbook having verified it. Errors leave through fail, which puts the file's
 * display name into the message.
 */
#include "WorkbookStream.h"

#include "ByteIo.h"
#include "CellText.h"

#include <map>

namespace workbook::detail {

using namespace biff;

// `detail` is dropped for Encrypted and OldFormat, whose texts are complete without it.
// NotWorkbook and Damaged add the closing full stop themselves; for the remaining kinds the
// caller's detail must bring its own.
void fail(WorkbookError::Kind kind, const std::string& displayName, const std::string& detail)
{
    const std::string file = "The file \"" + displayName + "\"";
    std::string msg;
    switch (kind) {
    case WorkbookError::Kind::NotWorkbook:
        msg = file + " is not an Excel 97-2003 workbook (.xls)";
        if (!detail.empty())
            msg += ": " + detail;
        msg += ".";
        break;
    case WorkbookError::Kind::Encrypted:
        msg = file
            + " is password-protected. This program cannot read encrypted workbooks; "
              "save it without a password and try again.";
        break;
    case WorkbookError::Kind::OldFormat:
        msg = file
            + " is in an older Excel format (Excel 5.0/95 or earlier) that this program cannot read. "
              "Save it as an Excel 97-2003 workbook and try again.";
        break;
    case WorkbookError::Kind::Damaged:
        msg = file + " is damaged";
        if (!detail.empty())
            msg += ": " + detail;
        msg += ".";
        break;
    default:
        msg = file + ": " + detail;
        break;
    }
    throw WorkbookError(kind, msg);
}

namespace {

// BIFF version of a stream's first record, or 0 when it is not a BOF.
int biffVersionOf(const std::uint8_t* p, std::size_t size)
{
    if (size < 4)
        return 0;
    const std::uint16_t type = le16(p);
    const std::uint16_t len = le16(p + 2);
    switch (type) {
    case kBof2:
        return 2;
    case kBof3:
        return 3;
    case kBof4:
        return 4;
    case kBof: {
        // The version follows the four header bytes, so it needs six bytes of input and a record
        // body of at least two.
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

} // namespace

OpenedWorkbook openWorkbook(std::vector<std::uint8_t> bytes, const std::string& displayName)
{
    using Kind = WorkbookError::Kind;
    if (bytes.empty())
        fail(Kind::NotWorkbook, displayName, "the file is empty");
    if (bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == 3 && bytes[3] == 4)
        fail(Kind::NotWorkbook, displayName,
             "it is a newer Excel workbook (.xlsx) or another zip file; save it as an Excel 97-2003 workbook");
    // The earliest Excel versions wrote a bare record stream without a container. Such a file gets
    // the old-format message; one whose first record is no BOF, or a bare BIFF8 stream (raw 8), is
    // reported as no workbook.
    if (!CompoundFile::hasSignature(bytes.data(), bytes.size())) {
        const int raw = biffVersionOf(bytes.data(), bytes.size());
        if (raw >= 2 && raw <= 5)
            fail(Kind::OldFormat, displayName);
        fail(Kind::NotWorkbook, displayName);
    }

    OpenedWorkbook out;
    try {
        out.container = CompoundFile::parse(std::move(bytes));
    } catch (const WorkbookError& e) {
        // Keeps the kind the container parser chose and only adds the file's name to the message.
        fail(e.kind(), displayName, e.what());
    }
    const CfbNode& root = out.container.root();
    const CfbNode* node = root.child("Workbook");
    const CfbNode* book = root.child("Book");
    // A storage that happens to carry the name does not count as the stream. When both streams
    // exist, "Workbook" wins.
    if (node && !node->isStream())
        node = nullptr;
    if (book && !book->isStream())
        book = nullptr;
    if (!node && !book)
        fail(Kind::NotWorkbook, displayName, "it holds no workbook");
    try {
        if (node) {
            out.streamNode = node;
            out.stream = out.container.readStream(*node);
        } else {
            // Excel 5.0/95 names the stream "Book"; a few BIFF8 writers do as well.
            out.streamNode = book;
            out.stream = out.container.readStream(*book);
        }
    } catch (const WorkbookError& e) {
        // Unlike a parse failure above, a failed read is reported as Damaged whatever kind it came
        // with.
        fail(Kind::Damaged, displayName, e.what());
    }
    const int version = biffVersionOf(out.stream.data(), out.stream.size());
    if (version == 0)
        fail(Kind::Damaged, displayName, "its workbook stream does not start with a workbook header");
    if (version < 8)
        fail(Kind::OldFormat, displayName);
    return out;
}

Globals readGlobals(const std::vector<std::uint8_t>& stream, const std::string& displayName)
{
    Globals g;
    RecordCursor cursor(stream.data(), stream.size());
    Record r;
    std::map<std::uint16_t, std::string> formats;
    std::vector<std::uint16_t> xfFormats;
    bool first = true;
    bool sawEof = false;
    while (cursor.next(r)) {
        if (first) {
            first = false;
            continue; // the BOF, checked when the stream was opened
        }
        switch (r.type) {
        // Thrown before the records that follow are looked at, as those are encrypted. fail does
        // not return, so the case needs no break.
        case kFilePass:
            fail(WorkbookError::Kind::Encrypted, displayName);
        // Applies to the strings of later records only; those before it are decoded with the
        // default of 1200.
        case kCodePage:
            if (r.size >= 2)
                g.codepage = le16(r.data);
            break;
        case kDateMode:
            if (r.size >= 2)
                g.date1904 = le16(r.data) == 1;
            break;
        case kFormat:
            if (r.size >= 2) {
                // Keyed by format number and resolved after the loop, so FORMAT and XF records may
                // come in either order. A repeated number keeps the last readable text.
                std::string s;
                if (readRecordString(r.data + 2, r.size - 2, 2, g.codepage, s))
                    formats[le16(r.data)] = s;
            }
            break;
        case kXf:
            if (r.size >= 4)
                xfFormats.push_back(le16(r.data + 2));
            break;
        case kBoundSheet:
            if (r.size >= 8) {
                BoundSheet b;
                b.recordOffset = r.offset;
                b.position = le32(r.data);
                b.visibility = r.data[4] & 0x03;
                b.type = r.data[5];
                // The result is ignored: a sheet with an unreadable name still takes its place, so
                // the indexes of the sheets after it stay right.
                readRecordString(r.data + 6, r.size - 6, 1, g.codepage, b.name);
                g.sheets.push_back(std::move(b));
            }
            break;
        case kSst:
            // Takes the whole stream, not just this record, because a BIFF8 string table may run
            // on into CONTINUE records.
            g.sst = readSst(stream.data(), stream.size(), r, g.codepage);
            break;
        case kEof:
            sawEof = true;
            break;
        default:
            break;
        }
        // The break inside the switch leaves only the switch; this one ends the loop.
        if (sawEof)
            break;
    }
    // A missing EOF is tolerated once a sheet has been listed, since its cells may still be found.
    if (!sawEof && g.sheets.empty())
        fail(WorkbookError::Kind::Damaged, displayName, "its workbook stream is cut short");
    g.endOffset = cursor.position();
    bool positionsWrong = false;
    for (const BoundSheet& b : g.sheets)
        positionsWrong |= !(b.position + 4 <= stream.size() && le16(stream.data() + b.position) == kBof);
    if (positionsWrong) {
        // Count the substreams after the globals once; sheet n is then the n-th of them.
        RecordCursor scan(stream.data(), stream.size(), g.endOffset);
        // A chart embedded in a sheet has its own BOF and EOF, and depth keeps it from being
        // counted. For BOF BOF EOF EOF BOF EOF the starts are the first and third BOF.
        int depth = 0;
        while (scan.next(r)) {
            if (r.type == kBof) {
                if (depth == 0)
                    g.substreams.push_back(r.offset);
                ++depth;
            } else if (r.type == kEof && depth > 0) {
                --depth;
            }
        }
    }
    g.xfIsDate.resize(xfFormats.size());
    for (std::size_t i = 0; i < xfFormats.size(); ++i) {
        auto it = formats.find(xfFormats[i]);
        // The file's own FORMAT text decides first; the built-in meaning of the number counts only
        // when the file defines none.
        g.xfIsDate[i] = it != formats.end() ? isDateFormat(it->second) : isBuiltInDateFormat(xfFormats[i]);
    }
    return g;
}

// `index` must be below globals.sheets.size(), and `stream` must be the one the globals were read
// from.
std::size_t sheetStart(const std::vector<std::uint8_t>& stream, const Globals& globals, std::size_t index)
{
    const std::size_t pos = globals.sheets[index].position;
    if (pos + 4 <= stream.size() && le16(stream.data() + pos) == kBof)
        return pos;
    return index < globals.substreams.size() ? globals.substreams[index] : SIZE_MAX;
}

} // namespace workbook::detail
