/*
 * Replaces numeric codes in one column of an .xls sheet, found by its heading, either in a file or
 * in a byte vector. The column's numbers and digit-only texts are collected first, and the
 * replacement list is run over their distinct values in memory, so a cell's record is edited once
 * with its final value. Edits that keep a record's size are written into the loaded stream and
 * noted as patches; the others become new records keyed by stream offset. With patches alone the
 * changed bytes are copied into the original file image, otherwise the stream and its compound
 * file are rebuilt. An unreadable code ends the list early and is reported by an exception only
 * after the earlier replacements are in the output, so callers must look at the output even on
 * failure.
 */
#include "CodeRewrite.h"

#include "BiffRecords.h"
#include "ByteIo.h"
#include "SafeFile.h"
#include "StreamRebuild.h"
#include "Workbook.h"
#include "WorkbookStream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <unordered_map>

namespace workbook {

using namespace biff;

namespace {

using Kind = WorkbookError::Kind;

// Strips spaces and tabs at both ends; line breaks and other white space stay, so a text holding
// them fails the digit checks below. A text of blanks alone gives an empty string.
std::string trimBlanks(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

// A code as the user wrote it: optional sign, digits, optional decimal part.
bool parseCode(const std::string& text, double& value)
{
    const std::string t = trimBlanks(text);
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    // Digits on both sides of the point are counted together, so "7." and ".5" pass while "." and
    // "+" do not.
    size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    // The whole text must be consumed. This keeps out forms that strtod would take, such as "1e5",
    // "0x10" or "inf".
    if (digits == 0 || i != t.size())
        return false;
    value = std::strtod(t.c_str(), nullptr) + 0.0; // +0.0 folds -0 into 0
    // A very long run of digits overflows to infinity in strtod and is refused here.
    return std::isfinite(value);
}

// A text cell holding a code: digits only, blanks around allowed.
bool digitsValue(const std::string& text, double& value)
{
    // Stricter than parseCode: a sign or a decimal point disqualifies the cell text. Leading zeros
    // are accepted but lost in the value, so the texts "007" and "7" both match the code 7.
    const std::string t = trimBlanks(text);
    if (t.empty())
        return false;
    for (char c : t)
        if (c < '0' || c > '9')
            return false;
    value = std::strtod(t.c_str(), nullptr);
    return true;
}

// How a matched cell is stored, which decides how it can be edited. Label stands for both LABEL
// and RSTRING records; the edit step looks at the record type again to tell them apart.
enum class CellRecord { Number, Rk, MulRkMember, LabelSst, Label };

// One cell to consider. It holds an offset rather than a pointer, and `original` is the key under
// which the cell's outcome is looked up later.
struct Match {
    std::size_t recordOffset; // of the record header in the stream
    CellRecord kind;
    std::uint32_t member = 0; // MULRK: index of the cell inside the record
    double original = 0;
    bool text = false;
};

// The outcome for every value that some cell of the column holds, after all replacements.
struct Outcome {
    double value = 0;
    // Also the index into the new codes' texts, so a text cell receives the code as typed rather
    // than a formatted number.
    int lastReplacement = -1; // -1: untouched
};

// Where the column lies: the stream offset of the sheet's BOF, and the zero-based heading row and
// column as the cell records store them.
struct Column {
    std::size_t sheetStart = 0;
    std::uint32_t headingRow = 0;
    std::uint16_t col = 0;
};

// Resolves the sheet and then the heading, and throws NoSuchSheet or NoSuchColumn when there is no
// match. The heading must equal the cell's text exactly, case and blanks included; of several
// equal headings the first in the cell list wins.
Column findColumn(const detail::OpenedWorkbook& opened, const detail::Globals& globals, const std::string& displayName,
                  const std::string& sheetName, const std::string& heading)
{
    // The same worksheets, in the same order, as the reader lists.
    std::vector<std::size_t> candidates;
    // Runs parallel to `candidates`: the same index k gives the sheet's number in one and its BOF
    // offset in the other.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < globals.sheets.size(); ++i) {
        if (globals.sheets[i].type != 0)
            continue;
        const std::size_t start = detail::sheetStart(opened.stream, globals, i);
        // The SIZE_MAX test must come first, because adding 12 to it would wrap round and pass the
        // size test. Offset 6 is the BOF's substream type, after the 4-byte header and the 2-byte
        // version; 0x0010 marks a worksheet.
        if (start == SIZE_MAX || start + 12 > opened.stream.size() || le16(opened.stream.data() + start + 6) != 0x0010)
            continue;
        candidates.push_back(i);
        starts.push_back(start);
    }
    // Folds ASCII letters only; the bytes of other UTF-8 characters are left as they are and must
    // match exactly.
    auto fold = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        return s;
    };
    int found = -1;
    // An exact name is tried over all candidates before case is ignored, so asking for "Codes"
    // picks that sheet even when "codes" comes earlier.
    for (std::size_t k = 0; k < candidates.size() && found < 0; ++k)
        if (globals.sheets[candidates[k]].name == sheetName)
            found = static_cast<int>(k);
    for (std::size_t k = 0; k < candidates.size() && found < 0; ++k)
        if (fold(globals.sheets[candidates[k]].name) == fold(sheetName))
            found = static_cast<int>(k);
    if (found < 0)
        throw WorkbookError(Kind::NoSuchSheet,
                            "The workbook \"" + displayName + "\" has no sheet named \"" + sheetName + "\".");

    // Only the heading row is read: the sheet may be large.
    Workbook book;
    // The workbook's strings are needed to turn shared-string cells of the heading row into text
    // for the comparison.
    book.strings = globals.sst;
    book.codepage = globals.codepage;
    book.date1904 = globals.date1904;
    Sheet sheet;
    sheet.name = globals.sheets[candidates[static_cast<std::size_t>(found)]].name;
    const std::size_t start = starts[static_cast<std::size_t>(found)];
    std::uint32_t headingRow = 0;
    if (detail::readHeadingRow(book, sheet, globals, opened.stream, start, headingRow)) {
        for (const Cell& c : sheet.cells)
            if (book.text(c) == heading)
                return Column{start, headingRow, c.col};
    }
    throw WorkbookError(Kind::NoSuchColumn,
                        "The sheet \"" + sheet.name + "\" of \"" + displayName + "\" has no column headed \"" + heading
                            + "\".");
}

// Finds every cell of the column, below the heading, that holds a number or a digit text.
std::vector<Match> collectMatches(const detail::OpenedWorkbook& opened, const detail::Globals& globals,
                                  const Column& column)
{
    std::vector<Match> out;
    const std::vector<std::uint8_t>& stream = opened.stream;
    RecordCursor cursor(stream.data(), stream.size(), column.sheetStart);
    Record r;
    // Counts open BOF/EOF pairs. The walk starts at the sheet's own BOF, so the sheet's cells are
    // at depth 1 and those of an embedded substream, such as a chart, are deeper and passed over.
    int depth = 0;
    while (cursor.next(r)) {
        if (r.type == kBof) {
            ++depth;
            continue;
        }
        if (r.type == kEof) {
            if (--depth <= 0)
                break;
            continue;
        }
        // The cell records handled below start with row, column and format index or, in MULRK, the
        // first member's format index: 6 bytes that must be there before any are read.
        if (depth != 1 || r.size < 6)
            continue;
        const std::uint8_t* d = r.data;
        const std::uint16_t row = le16(d);
        if (row <= column.headingRow)
            continue;
        switch (r.type) {
        case kNumber:
            // The 14 bytes are the 6-byte cell header and an 8-byte double. Adding 0.0 turns -0
            // into 0, as parseCode does for the codes.
            if (r.size >= 14 && le16(d + 2) == column.col)
                out.push_back({r.offset, CellRecord::Number, 0, leDouble(d + 6) + 0.0, false});
            break;
        case kRk:
            if (r.size >= 10 && le16(d + 2) == column.col)
                out.push_back({r.offset, CellRecord::Rk, 0, decodeRk(le32(d + 6)) + 0.0, false});
            break;
        case kMulRk: {
            const std::uint16_t first = le16(d + 2);
            // A MULRK holds row and first column (4 bytes), 6 bytes per cell (format index, RK
            // value) and the last column (2 bytes). With 24 bytes of data and first column 3, n is
            // 3 and columns 3 to 5 are covered; column 4 is member 1, whose RK value starts at
            // byte 12.
            const std::size_t n = (r.size - 6) / 6;
            if (column.col >= first && column.col < first + n) {
                const std::uint32_t k = column.col - first;
                out.push_back({r.offset, CellRecord::MulRkMember, k, decodeRk(le32(d + 4 + 6 * k + 2)) + 0.0, false});
            }
            break;
        }
        case kLabelSst:
            if (r.size >= 10 && le16(d + 2) == column.col) {
                const std::uint32_t isst = le32(d + 6);
                double v;
                // The index comes from the file, so it is checked against the table before use; a
                // cell pointing past its end is left out.
                if (isst < globals.sst.size() && digitsValue(globals.sst[isst], v))
                    out.push_back({r.offset, CellRecord::LabelSst, 0, v, true});
            }
            break;
        case kLabel:
        case kRString:
            if (r.size >= 8 && le16(d + 2) == column.col) {
                std::string s;
                double v;
                // A string that does not fit in its record gives 0 and the cell is left out, as is
                // one with anything but digits.
                if (readRecordString(d + 6, r.size - 6, 2, globals.codepage, s) && digitsValue(s, v))
                    out.push_back({r.offset, CellRecord::Label, 0, v, true});
            }
            break;
        default:
            break;
        }
    }
    return out;
}

// Builds a complete record, header included. The first 6 data bytes are copied from the old cell,
// which keeps its row, column and format; then come the 2-byte character count, the option byte (0
// for 8-bit characters) and the text.
std::vector<std::uint8_t> labelRecord(const std::uint8_t* cellHeader, const std::string& text)
{
    // LABEL with an 8-bit string: the new codes are plain ASCII.
    std::vector<std::uint8_t> rec(4 + 6 + 3 + text.size());
    putLe16(rec.data(), kLabel);
    putLe16(rec.data() + 2, static_cast<std::uint16_t>(rec.size() - 4));
    std::copy(cellHeader, cellHeader + 6, rec.begin() + 4);
    putLe16(rec.data() + 10, static_cast<std::uint16_t>(text.size()));
    rec[12] = 0;
    std::copy(text.begin(), text.end(), rec.begin() + 13);
    return rec;
}

// Builds a complete 18-byte record: a 4-byte header and 14 bytes of data. The caller passes the
// old format index so that the cell keeps its look.
std::vector<std::uint8_t> numberRecord(std::uint16_t row, std::uint16_t col, std::uint16_t xf, double v)
{
    std::vector<std::uint8_t> rec(18);
    putLe16(rec.data(), kNumber);
    putLe16(rec.data() + 2, 14);
    putLe16(rec.data() + 4, row);
    putLe16(rec.data() + 6, col);
    putLe16(rec.data() + 8, xf);
    putLeDouble(rec.data() + 10, v);
    return rec;
}

// A MULRK whose member `k` takes a value no RK can hold: split into RK/MULRK runs and a NUMBER.
std::vector<std::uint8_t> splitMulRk(const std::uint8_t* d, std::size_t size,
                                     const std::map<std::uint32_t, double>& numbers)
{
    // Walks the members in column order, so the new records keep the cells sorted. With five
    // members and a number for member 2, the output is a MULRK for 0 and 1, a NUMBER for 2 and a
    // MULRK for 3 and 4.
    const std::uint16_t row = le16(d);
    const std::uint16_t first = le16(d + 2);
    const std::size_t n = (size - 6) / 6;
    std::vector<std::uint8_t> out;
    std::size_t k = 0;
    while (k < n) {
        auto it = numbers.find(static_cast<std::uint32_t>(k));
        const std::uint8_t* e = d + 4 + 6 * k;
        if (it != numbers.end()) {
            std::vector<std::uint8_t> rec
                = numberRecord(row, static_cast<std::uint16_t>(first + k), le16(e), it->second);
            out.insert(out.end(), rec.begin(), rec.end());
            ++k;
            continue;
        }
        std::size_t end = k;
        while (end < n && !numbers.count(static_cast<std::uint32_t>(end)))
            ++end;
        const std::size_t count = end - k;
        // A lone member becomes an RK record. Its 6 bytes of format index and RK value have the
        // same layout there and are copied as they stand.
        if (count == 1) {
            std::uint8_t rec[14];
            putLe16(rec, kRk);
            putLe16(rec + 2, 10);
            putLe16(rec + 4, row);
            putLe16(rec + 6, static_cast<std::uint16_t>(first + k));
            std::copy(e, e + 6, rec + 8);
            out.insert(out.end(), rec, rec + 14);
        } else {
            // Row and first column, the members, then the last column: two members give 4 + 12 + 2
            // = 18 bytes. The last column has to be that of this run, not of the old record.
            const std::size_t len = 4 + 6 * count + 2;
            std::vector<std::uint8_t> rec(4 + len);
            putLe16(rec.data(), kMulRk);
            putLe16(rec.data() + 2, static_cast<std::uint16_t>(len));
            putLe16(rec.data() + 4, row);
            putLe16(rec.data() + 6, static_cast<std::uint16_t>(first + k));
            std::copy(e, e + 6 * count, rec.begin() + 8);
            putLe16(rec.data() + 8 + 6 * count, static_cast<std::uint16_t>(first + end - 1));
            out.insert(out.end(), rec.begin(), rec.end());
        }
        k = end;
    }
    return out;
}

} // namespace

namespace {

// Takes the file's bytes over to spare a copy of a large file; `out` is left empty when
// nothing changed.
RewriteResult rewriteBytes(std::vector<std::uint8_t>&& in, std::vector<std::uint8_t>& out,
                           const std::string& displayName, const std::string& sheetName,
                           const std::vector<CodeReplacement>& replacements, const std::string& heading)
{
    RewriteResult result;
    out.clear();

    // Codes are checked first; a bad one stops the run there, after the ones before it.
    std::vector<double> olds, news;
    std::vector<std::string> newTexts;
    // Counts the replacements before the first bad code. The lists above hold exactly that many
    // entries, and this is also the zero-based number of the bad one.
    std::size_t usable = 0;
    std::string badCode;
    for (; usable < replacements.size(); ++usable) {
        double o, n;
        if (!parseCode(replacements[usable].oldCode, o)) {
            badCode = replacements[usable].oldCode;
            break;
        }
        if (!parseCode(replacements[usable].newCode, n)) {
            badCode = replacements[usable].newCode;
            break;
        }
        olds.push_back(o);
        news.push_back(n);
        newTexts.push_back(trimBlanks(replacements[usable].newCode));
    }
    // Called only at the two exits, so that sheet and column errors come first and the good
    // replacements are already in `out` when it throws.
    auto failBadCode = [&]() {
        if (usable < replacements.size())
            throw WorkbookError(Kind::BadValue,
                                "The code \"" + badCode + "\" is not a number; replacement "
                                    + std::to_string(usable + 1) + " and those after it were not applied.");
    };

    detail::OpenedWorkbook opened = detail::openWorkbook(std::move(in), displayName);
    const detail::Globals globals = detail::readGlobals(opened.stream, displayName);
    const Column column = findColumn(opened, globals, displayName, sheetName, heading);
    const std::vector<Match> matches = collectMatches(opened, globals, column);

    // Follow every value that occurs in the column through the replacements, in order.
    std::unordered_map<double, std::size_t> cellsWithValue;
    for (const Match& m : matches)
        ++cellsWithValue[m.original];
    std::unordered_map<double, std::vector<double>> holders; // current value -> original values now holding it
    std::unordered_map<double, Outcome> outcome;
    for (const auto& kv : cellsWithValue) {
        holders[kv.first].push_back(kv.first);
        outcome[kv.first] = Outcome{kv.first, -1};
    }
    result.changedPerReplacement.assign(usable, 0);
    // Replacements chain: a value made by one is seen by the next. With cells 1 and 2 and the list
    // 1->2, 2->3, the first step leaves both originals under 2 and the second moves both to 3. Its
    // count includes the cells that began as 1.
    for (std::size_t k = 0; k < usable; ++k) {
        auto it = holders.find(olds[k]);
        if (it == holders.end() || it->second.empty())
            continue;
        // The list is taken out and its entry erased before the new value's entry is touched, so
        // replacing a code by itself puts the originals back once instead of doubling them.
        std::vector<double> moving = std::move(it->second);
        holders.erase(it);
        std::uint64_t count = 0;
        for (double original : moving) {
            count += cellsWithValue[original];
            outcome[original] = Outcome{news[k], static_cast<int>(k)};
        }
        result.changedPerReplacement[k] = count;
        std::vector<double>& target = holders[news[k]];
        target.insert(target.end(), moving.begin(), moving.end());
    }

    // Edits: patches inside records, or whole records replaced.
    std::vector<std::uint8_t>& stream = opened.stream;
    // The new bytes are already in `stream` when a patch is noted; the list only tells which bytes
    // to copy to the file. A rebuild starts from the same `stream` and so carries these edits too.
    std::vector<std::pair<std::size_t, std::size_t>> patches;  // (stream offset, length), applied to `stream`
    std::map<std::size_t, std::vector<std::uint8_t>> replaced; // record offset -> new bytes
    std::map<std::size_t, std::map<std::uint32_t, double>> mulRkNumbers;
    std::unordered_map<std::string, std::uint32_t> sstIndex;
    bool sstIndexBuilt = false;
    for (const Match& m : matches) {
        const Outcome& o = outcome[m.original];
        if (o.lastReplacement < 0)
            continue;
        std::uint8_t* rec = stream.data() + m.recordOffset;
        std::uint8_t* d = rec + 4;
        const std::string& newText = newTexts[static_cast<std::size_t>(o.lastReplacement)];
        // Text cells are not skipped, since equal values can be written differently: "007" taken
        // from 7 to 8 and back ends as the code's own text "7".
        if (!m.text && o.value == m.original)
            continue; // back where it started (A->B->A)
        // Counts a cell once however many replacements it went through, so it can be less than the
        // sum of the counts per replacement.
        ++result.cellsChanged;
        switch (m.kind) {
        case CellRecord::Number:
            putLeDouble(d + 6, o.value);
            patches.emplace_back(m.recordOffset + 10, 8);
            break;
        case CellRecord::Rk: {
            std::uint32_t rk;
            // An RK has room only for some values; 0.1, for one, does not fit. The cell then needs
            // a NUMBER of 18 bytes where the RK record had 14, which rules out patching in place.
            if (encodeRk(o.value, rk)) {
                putLe32(d + 6, rk);
                patches.emplace_back(m.recordOffset + 10, 4);
            } else {
                replaced[m.recordOffset] = numberRecord(le16(d), le16(d + 2), le16(d + 4), o.value);
            }
            break;
        }
        case CellRecord::MulRkMember: {
            std::uint32_t rk;
            if (encodeRk(o.value, rk)) {
                putLe32(d + 4 + 6 * m.member + 2, rk);
                // The steps are the record header (4), row and first column (4), the members
                // before this one and its format index (2).
                patches.emplace_back(m.recordOffset + 4 + 4 + 6 * m.member + 2, 4);
            } else {
                // Only noted here; the split is done after the loop, from the bytes in `stream`.
                mulRkNumbers[m.recordOffset][m.member] = o.value;
            }
            break;
        }
        case CellRecord::LabelSst: {
            if (!sstIndexBuilt) {
                // Runs from the end so that, among equal strings, the lowest index is written last
                // and stays.
                for (std::size_t i = globals.sst.size(); i-- > 0;)
                    sstIndex[globals.sst[i]] = static_cast<std::uint32_t>(i);
                sstIndexBuilt = true;
            }
            auto it = sstIndex.find(newText);
            // The cell is pointed at another shared string; the string itself is not edited,
            // because cells outside this column may use it. When the table lacks the new text, the
            // cell gets a LABEL record of its own.
            if (it != sstIndex.end()) {
                putLe32(d + 6, it->second);
                patches.emplace_back(m.recordOffset + 10, 4);
            } else {
                replaced[m.recordOffset] = labelRecord(d, newText);
            }
            break;
        }
        case CellRecord::Label: {
            // Same length, 8-bit, no formatting runs: the characters change in place.
            const std::uint16_t len = le16(rec + 2);
            // The 9 bytes are the cell header (6), the character count (2) and the option byte
            // (1). Going from "101" to "205" fits a data length of 12 and patches 3 bytes at
            // record offset 13; going to "1000" needs a new record.
            if (le16(rec) == kLabel && len == 9 + newText.size() && le16(d + 6) == newText.size() && d[8] == 0) {
                std::copy(newText.begin(), newText.end(), d + 9);
                patches.emplace_back(m.recordOffset + 13, newText.size());
            } else {
                replaced[m.recordOffset] = labelRecord(d, newText);
            }
            break;
        }
        }
    }
    for (const auto& kv : mulRkNumbers) {
        const std::uint8_t* rec = stream.data() + kv.first;
        replaced[kv.first] = splitMulRk(rec + 4, le16(rec + 2), kv.second);
    }

    if (result.cellsChanged == 0) {
        // With a bad code this throws while `out` is still empty, which tells the callers that
        // there is nothing to save.
        failBadCode();
        return result;
    }

    // One replaced record is enough to leave this path, because every patch here relies on
    // unchanged stream offsets.
    if (replaced.empty()) {
        // Same size: the changed bytes go straight into their places in the file.
        const std::vector<CompoundFile::Extent> extents = opened.container.extentsOf(*opened.streamNode);
        out = opened.container.releaseBytes();
        for (const auto& p : patches) {
            std::size_t pos = p.first, left = p.second;
            // The stream may lie in separate pieces of the file, so a patch can cross from one to
            // the next. With a piece ending at stream offset 512, 8 bytes at 508 are copied as 4
            // and 4. The single pass relies on the extents coming in ascending stream order.
            for (const CompoundFile::Extent& e : extents) {
                if (left == 0)
                    break;
                if (pos < e.streamOffset || pos >= e.streamOffset + e.length)
                    continue;
                const std::size_t take = std::min<std::size_t>(left, e.streamOffset + e.length - pos);
                std::copy(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                          stream.begin() + static_cast<std::ptrdiff_t>(pos + take),
                          out.begin() + static_cast<std::ptrdiff_t>(e.fileOffset + (pos - e.streamOffset)));
                pos += take;
                left -= take;
            }
        }
    } else {
        out.clear();
        std::vector<std::uint8_t> newStream = detail::rebuildStream(stream, replaced);
        try {
            // The whole file is written anew, every other stream and its metadata kept.
            CfbNode tree = opened.container.loadTree();
            CfbNode* node = tree.child(opened.streamNode->name);
            node->data = std::move(newStream);
            out = buildCompoundFile(tree);
        } catch (const WorkbookError& e) {
            detail::fail(Kind::Damaged, displayName, std::string(e.what()) + "; it was not changed");
        }
    }
    // Set before the bad-code check: when that throws, this result is lost and the filled `out` is
    // the only sign of the work done.
    result.fileWritten = true;
    failBadCode();
    return result;
}

} // namespace

RewriteResult rewriteCodesInMemory(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                                   const std::string& displayName, const std::string& sheetName,
                                   const std::vector<CodeReplacement>& replacements, const std::string& heading)
{
    // `out` must be a different vector from `in`, as it is emptied before `in` is copied.
    // Afterwards it holds a full workbook both on return and after a WorkbookError: the changed
    // one, or a copy of `in` when nothing was changed.
    out.clear();
    try {
        RewriteResult r
            = rewriteBytes(std::vector<std::uint8_t>(in), out, displayName, sheetName, replacements, heading);
        if (!r.fileWritten)
            out = in;
        return r;
    } catch (const WorkbookError&) {
        // After a bad code that follows good ones, `out` already has their changes and must not be
        // overwritten.
        if (out.empty())
            out = in;
        throw;
    }
}

RewriteResult rewriteCodes(const std::string& path, const std::string& sheetName,
                           const std::vector<CodeReplacement>& replacements, const std::string& heading)
{
    // The same file object serves the read and the replacement, and it lives until the function
    // ends.
    detail::LockedFile file(path);
    std::vector<std::uint8_t> out;
    RewriteResult result;
    try {
        result = rewriteBytes(file.readAll(), out, path, sheetName, replacements, heading);
    } catch (const WorkbookError& e) {
        // A bad code after good ones: the good ones are kept, as separate updates would.
        if (e.kind() == Kind::BadValue && !out.empty())
            file.replace(out);
        throw;
    }
    // When no cell changed, `out` is empty, so replacing without this test would put an empty file
    // in place of the workbook.
    if (result.fileWritten)
        file.replace(out);
    return result;
}

} // namespace workbook
