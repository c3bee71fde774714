// The code rewrite's byte surgery on an Excel 97-2003 file, in its phases: find the column,
// collect the cells that hold codes, decide what each ends as (through the chain), turn that
// into edits of the workbook stream, and put the file together again.
#include "core/CodeRewriteFormat.h"

#include "core/AsciiCase.h"
#include "xls/BiffRecords.h"
#include "xls/CellRecords.h"
#include "io/ByteIo.h"
#include "xls/StreamRebuild.h"
#include "workbook/Workbook.h"
#include "xls/WorkbookStream.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

namespace workbook::detail {

using namespace biff;

namespace {

using Kind = WorkbookError::Kind;

// A cell of the code column that holds a number or a digit text.
struct CodeCell {
    std::size_t recordOffset; // of the record header in the stream
    CellRecord kind;
    std::uint32_t member = 0; // MULRK: index of the cell inside the record
    std::uint32_t group = 0;  // index into the cells' distinct codes
    std::uint32_t text = 0;   // text cells: index into CollectedCells::texts
};

// The distinct codes the column holds, each with its cells.
struct CodeGroup {
    std::string key;
    std::uint64_t cells = 0;
    bool hasNumberCells = false;
    long last = -1; // the replacement the cells end with
};

struct CollectedCells {
    std::vector<CodeCell> cells;
    std::vector<CodeGroup> groups;
    std::vector<std::string_view> texts; // text cells' current text
    std::vector<std::string> labelTexts; // LABEL/RSTRING texts (SST texts live in the globals)
};

struct Column {
    std::size_t sheetStart = 0;
    std::uint32_t headingRow = 0;
    std::uint16_t col = 0;
    std::string sheetName;
};

Column locateColumn(const OpenedWorkbook& opened, const Globals& globals, const FormatRewriteJob& job)
{
    // The same worksheets, in the same order, as the reader lists.
    std::vector<std::size_t> candidates;
    std::vector<std::size_t> starts;
    for (const auto& [index, start] : worksheetStarts(opened.stream.data(), opened.stream.size(), globals)) {
        if (start == SIZE_MAX)
            fail(Kind::Damaged, job.displayName,
                 "the sheet \"" + globals.sheets[index].name + "\" is missing from its workbook stream");
        candidates.push_back(index);
        starts.push_back(start);
    }
    std::size_t found = SIZE_MAX;
    if (job.sheet.empty() && !candidates.empty())
        found = 0;
    for (std::size_t k = 0; k < candidates.size() && found == SIZE_MAX; ++k)
        if (globals.sheets[candidates[k]].name == job.sheet)
            found = k;
    for (std::size_t k = 0; k < candidates.size() && found == SIZE_MAX; ++k)
        if (equalIgnoringAsciiCase(globals.sheets[candidates[k]].name, job.sheet))
            found = k;
    if (found == SIZE_MAX)
        throw WorkbookError(Kind::NoSuchSheet,
                            job.sheet.empty()
                                ? "The workbook \"" + job.displayName + "\" has no worksheet."
                                : "The workbook \"" + job.displayName + "\" has no sheet named \"" + job.sheet + "\".");

    // Only the heading row is read: the sheet may be large.
    Workbook book;
    book.strings = globals.sst;
    book.codepage = globals.codepage;
    book.date1904 = globals.date1904;
    Sheet sheet;
    sheet.name = globals.sheets[candidates[found]].name;
    std::uint32_t headingRow = 0;
    if (readHeadingRow(book, sheet, globals, opened.stream, starts[found], headingRow)) {
        for (const Cell& c : sheet.cells)
            if (book.text(c) == job.heading)
                return Column{starts[found], headingRow, c.col, sheet.name};
    }
    throw WorkbookError(Kind::NoSuchColumn,
                        "The sheet \"" + sheet.name + "\" of \"" + job.displayName + "\" has no column headed \""
                            + job.heading + "\".");
}

// The code cells among what the cell decoder finds in the column: numbers and texts of digits,
// grouped by the code they hold (each distinct number, SST index and key looked up once).
class CodeCellCollector {
public:
    explicit CodeCellCollector(const Globals& globals)
        : m_globals(globals)
    {
    }

    void startRecord(std::size_t offset) { m_offset = offset; }

    void number(const CellAt&, CellRecord kind, std::uint32_t member, double value)
    {
        const std::uint32_t g = numberGroup(value);
        if (g == None)
            return;
        m_out.groups[g].hasNumberCells = true;
        ++m_out.groups[g].cells;
        m_out.cells.push_back({m_offset, kind, member, g, 0});
    }
    void sstText(const CellAt&, std::uint32_t index)
    {
        if (index >= m_globals.sst.size())
            return;
        auto it = m_groupOfSst.find(index);
        if (it == m_groupOfSst.end()) {
            const std::optional<std::string> key = codeKeyOfDigits(m_globals.sst[index]);
            it = m_groupOfSst.emplace(index, key ? groupFor(*key) : None).first;
        }
        if (it->second != None)
            addText(CellRecord::LabelSst, it->second, m_globals.sst[index]);
    }
    void text(const CellAt&, const std::uint8_t* string, std::size_t avail)
    {
        std::string s;
        if (!readRecordString(string, avail, 2, m_globals.codepage, s))
            return;
        const std::optional<std::string> key = codeKeyOfDigits(s);
        if (!key)
            return;
        m_labelCells.push_back(m_out.texts.size());
        m_out.labelTexts.push_back(std::move(s));
        addText(CellRecord::Label, groupFor(*key), std::string_view());
    }
    // Booleans, errors and formulas hold no code the rewrite may change.
    void boolErr(const CellAt&, std::uint8_t, bool) { }
    void formula(const CellAt&) { }

    CollectedCells finish()
    {
        // The LABEL texts are in place now that their vector no longer grows.
        for (std::size_t i = 0; i < m_labelCells.size(); ++i)
            m_out.texts[m_labelCells[i]] = m_out.labelTexts[i];
        return std::move(m_out);
    }

private:
    static constexpr std::uint32_t None = UINT32_MAX;

    std::uint32_t groupFor(std::string key)
    {
        const auto it = m_groupOfKey.find(key);
        if (it != m_groupOfKey.end())
            return it->second;
        const auto g = static_cast<std::uint32_t>(m_out.groups.size());
        m_groupOfKey.emplace(key, g);
        m_out.groups.push_back(CodeGroup{std::move(key)});
        return g;
    }
    std::uint32_t numberGroup(double value)
    {
        std::uint64_t bits;
        value += 0.0; // -0 and 0 are one code
        std::memcpy(&bits, &value, 8);
        const auto it = m_groupOfNumber.find(bits);
        if (it != m_groupOfNumber.end())
            return it->second;
        const std::optional<std::string> key = codeKeyOfNumber(value);
        const std::uint32_t g = key ? groupFor(*key) : None;
        m_groupOfNumber.emplace(bits, g);
        return g;
    }
    void addText(CellRecord kind, std::uint32_t g, std::string_view text)
    {
        ++m_out.groups[g].cells;
        m_out.cells.push_back({m_offset, kind, 0, g, static_cast<std::uint32_t>(m_out.texts.size())});
        m_out.texts.push_back(text);
    }

    const Globals& m_globals;
    CollectedCells m_out;
    std::size_t m_offset = 0; // of the record being decoded
    std::unordered_map<std::string, std::uint32_t> m_groupOfKey;
    std::unordered_map<std::uint64_t, std::uint32_t> m_groupOfNumber; // by the double's bits
    std::unordered_map<std::uint32_t, std::uint32_t> m_groupOfSst;    // by SST index
    std::vector<std::size_t> m_labelCells; // positions in texts of LABEL texts, filled by finish()
};

// Finds every cell of the column, below the heading, that holds a number or a digit text.
CollectedCells collectCells(const OpenedWorkbook& opened, const Globals& globals, const Column& column,
                            const FormatRewriteJob& job)
{
    CodeCellCollector collector(globals);
    const std::vector<std::uint8_t>& stream = opened.stream;
    RecordCursor cursor(stream.data(), stream.size(), column.sheetStart);
    Record r;
    int depth = 0;
    std::size_t sinceCheckpoint = 0;
    while (cursor.next(r)) {
        if (++sinceCheckpoint == 16384) {
            sinceCheckpoint = 0;
            job.checkpoint(static_cast<double>(r.offset) / static_cast<double>(stream.size()));
        }
        if (r.type == Bof) {
            ++depth;
            continue;
        }
        if (r.type == Eof) {
            if (--depth <= 0)
                break;
            continue;
        }
        if (depth != 1 || r.size < 6 || le16(r.data) <= column.headingRow)
            continue;
        collector.startRecord(r.offset);
        visitCellRecord(r, collector, column.col);
    }
    return collector.finish();
}

// What each code ends as. A number cell that would take a code it cannot hold exactly stops
// the rewrite here, before anything is made (the first such replacement in the list is named).
void resolveGroups(CollectedCells& collected, const FormatRewriteJob& job)
{
    long inexact = -1;
    for (CodeGroup& g : collected.groups) {
        g.last = job.tally.add(g.key, g.cells);
        if (g.last >= 0 && g.hasNumberCells && !job.chain.at(static_cast<std::size_t>(g.last)).newIsExact)
            inexact = inexact < 0 ? g.last : std::min(inexact, g.last);
    }
    if (inexact >= 0)
        throw ReplacementError(static_cast<std::size_t>(inexact), ReplacementError::Problem::NewCodeNotExactAsNumber,
                               job.chain.at(static_cast<std::size_t>(inexact)).typed);
}

std::vector<std::uint8_t> labelRecord(const std::uint8_t* cellHeader, const std::string& text)
{
    // LABEL with an 8-bit string: the new codes are plain ASCII.
    std::vector<std::uint8_t> rec(4 + 6 + 3 + text.size());
    putLe16(rec.data(), Label);
    putLe16(rec.data() + 2, static_cast<std::uint16_t>(rec.size() - 4));
    std::copy(cellHeader, cellHeader + 6, rec.begin() + 4);
    putLe16(rec.data() + 10, static_cast<std::uint16_t>(text.size()));
    rec[12] = 0;
    std::copy(text.begin(), text.end(), rec.begin() + 13);
    return rec;
}

std::vector<std::uint8_t> numberRecord(std::uint16_t row, std::uint16_t col, std::uint16_t xf, double v)
{
    std::vector<std::uint8_t> rec(18);
    putLe16(rec.data(), Number);
    putLe16(rec.data() + 2, 14);
    putLe16(rec.data() + 4, row);
    putLe16(rec.data() + 6, col);
    putLe16(rec.data() + 8, xf);
    putLeDouble(rec.data() + 10, v);
    return rec;
}

// A MULRK whose members take values no RK can hold: split into RK/MULRK runs and NUMBERs.
std::vector<std::uint8_t> splitMulRk(const std::uint8_t* d, std::size_t size,
                                     const std::map<std::uint32_t, double>& numbers)
{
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
        if (count == 1) {
            std::uint8_t rec[14];
            putLe16(rec, Rk);
            putLe16(rec + 2, 10);
            putLe16(rec + 4, row);
            putLe16(rec + 6, static_cast<std::uint16_t>(first + k));
            std::copy(e, e + 6, rec + 8);
            out.insert(out.end(), rec, rec + 14);
        } else {
            const std::size_t len = 4 + 6 * count + 2;
            std::vector<std::uint8_t> rec(4 + len);
            putLe16(rec.data(), MulRk);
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

// Changes to the workbook stream: bytes patched inside records (already written into the
// stream), and whole records that take other sizes.
struct StreamEdits {
    std::vector<std::pair<std::size_t, std::size_t>> patches;  // (stream offset, length)
    std::map<std::size_t, std::vector<std::uint8_t>> replaced; // record offset -> new bytes
    std::uint64_t cellsChanged = 0;
};

StreamEdits planEdits(OpenedWorkbook& opened, const Globals& globals, const CollectedCells& collected,
                      const ReplacementChain& chain)
{
    StreamEdits edits;
    std::vector<std::uint8_t>& stream = opened.stream;
    std::map<std::size_t, std::map<std::uint32_t, double>> mulRkNumbers;
    std::unordered_map<std::string, std::uint32_t> sstIndex;
    bool sstIndexBuilt = false;
    for (const CodeCell& cell : collected.cells) {
        const CodeGroup& group = collected.groups[cell.group];
        if (group.last < 0)
            continue;
        const CheckedReplacement& to = chain.at(static_cast<std::size_t>(group.last));
        const bool text = cell.kind == CellRecord::LabelSst || cell.kind == CellRecord::Label;
        if (text ? collected.texts[cell.text] == to.newText : to.newKey == group.key)
            continue; // back where it started (A->B->A)
        ++edits.cellsChanged;
        std::uint8_t* rec = stream.data() + cell.recordOffset;
        std::uint8_t* d = rec + 4;
        const double value = to.newNumber;
        switch (cell.kind) {
        case CellRecord::Number:
            putLeDouble(d + 6, value);
            edits.patches.emplace_back(cell.recordOffset + 10, 8);
            break;
        case CellRecord::Rk: {
            std::uint32_t rk;
            if (encodeRk(value, rk)) {
                putLe32(d + 6, rk);
                edits.patches.emplace_back(cell.recordOffset + 10, 4);
            } else {
                edits.replaced[cell.recordOffset] = numberRecord(le16(d), le16(d + 2), le16(d + 4), value);
            }
            break;
        }
        case CellRecord::MulRkMember: {
            std::uint32_t rk;
            if (encodeRk(value, rk)) {
                putLe32(d + 4 + 6 * cell.member + 2, rk);
                edits.patches.emplace_back(cell.recordOffset + 4 + 4 + 6 * cell.member + 2, 4);
            } else {
                mulRkNumbers[cell.recordOffset][cell.member] = value;
            }
            break;
        }
        case CellRecord::LabelSst: {
            if (!sstIndexBuilt) {
                for (std::size_t i = globals.sst.size(); i-- > 0;)
                    sstIndex[std::string(globals.sst[i])] = static_cast<std::uint32_t>(i);
                sstIndexBuilt = true;
            }
            auto it = sstIndex.find(to.newText);
            if (it != sstIndex.end()) {
                putLe32(d + 6, it->second);
                edits.patches.emplace_back(cell.recordOffset + 10, 4);
            } else {
                edits.replaced[cell.recordOffset] = labelRecord(d, to.newText);
            }
            break;
        }
        case CellRecord::Label: {
            // Same length, 8-bit, no formatting runs: the characters change in place.
            const std::string& newText = to.newText;
            const std::uint16_t len = le16(rec + 2);
            if (le16(rec) == Label && len == 9 + newText.size() && le16(d + 6) == newText.size() && d[8] == 0) {
                std::copy(newText.begin(), newText.end(), d + 9);
                edits.patches.emplace_back(cell.recordOffset + 13, newText.size());
            } else {
                edits.replaced[cell.recordOffset] = labelRecord(d, newText);
            }
            break;
        }
        case CellRecord::BoolErr:
        case CellRecord::Formula:
            break; // never collected as code cells
        }
    }
    for (const auto& kv : mulRkNumbers) {
        const std::uint8_t* rec = stream.data() + kv.first;
        edits.replaced[kv.first] = splitMulRk(rec + 4, le16(rec + 2), kv.second);
    }
    return edits;
}

// The new file: patched bytes go straight into their places in the container when every
// record kept its size; otherwise the stream is rebuilt and the container written anew.
std::vector<std::uint8_t> assemble(OpenedWorkbook& opened, const StreamEdits& edits, const std::string& displayName)
{
    const std::vector<std::uint8_t>& stream = opened.stream;
    if (edits.replaced.empty()) {
        const std::vector<CompoundFile::Extent> extents = opened.container.extentsOf(*opened.streamNode);
        std::vector<std::uint8_t> out = opened.container.releaseBytes();
        for (const auto& p : edits.patches) {
            std::size_t pos = p.first, left = p.second;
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
        return out;
    }
    std::vector<std::uint8_t> newStream = rebuildStream(stream, edits.replaced);
    try {
        // The whole file is written anew, every other stream and its metadata kept.
        CfbNode tree = opened.container.loadTree();
        CfbNode* node = tree.child(opened.streamNode->name);
        node->data = std::move(newStream);
        return buildCompoundFile(tree);
    } catch (const WorkbookError& e) {
        fail(Kind::Damaged, displayName, std::string(e.what()) + "; it was not changed");
    }
}

} // namespace

void checkXlsRewritable(const std::vector<std::uint8_t>& file, const std::string& displayName)
{
    const OpenedWorkbook opened = openWorkbook(file, displayName);
    (void)readGlobals(opened.stream, displayName);
}

FormatRewrite rewriteXls(std::vector<std::uint8_t>&& file, const FormatRewriteJob& job)
{
    OpenedWorkbook opened = openWorkbook(std::move(file), job.displayName);
    const Globals globals = readGlobals(opened.stream, job.displayName);
    const Column column = locateColumn(opened, globals, job);
    CollectedCells collected = collectCells(opened, globals, column, job);
    resolveGroups(collected, job);
    const StreamEdits edits = planEdits(opened, globals, collected, job.chain);
    FormatRewrite result;
    result.sheet = column.sheetName;
    result.cellsChanged = edits.cellsChanged;
    if (edits.cellsChanged != 0)
        result.bytes = assemble(opened, edits, job.displayName);
    return result;
}

} // namespace workbook::detail
