// The .xls (BIFF8) form of WorkbookWriter.
#include "xls/Biff8Writer.h"
#include "cfb/CompoundFile.h"
#include "core/WorkbookWriterBackend.h"
#include "core/WorkbookWriterFiles.h"
#include "core/Utf.h"

#include <functional>
#include <stdexcept>
#include <vector>

namespace workbook::detail {

namespace {

// Collects a workbook in memory and writes it as one BIFF8 stream inside a compound file. Cell
// calls append records to the current sheet, so addSheet must come before them, while texts go to
// a string table shared by all sheets. The stream opens with the globals, which hold sizes and
// offsets known only at the end, so nothing reaches the target before writeTo.
class XlsBackend final : public WriterBackend {
public:
    std::uint32_t maxRows() const override { return biff8::MaxRows; }
    std::uint32_t maxColumns() const override { return biff8::MaxColumns; }

    void addSheet(const std::string& name) override
    {
        std::u16string wide;
        utf8ToUtf16Strict(name, wide);
        m_sheetNames.push_back(std::move(wide));
        // The name is already pushed, so a size of 1 marks the first sheet.
        m_sheets.beginSheet(m_sheetNames.size() == 1);
    }

    // putText reads only its UTF-16 argument and ignores the UTF-8 one.
    bool wantsUtf8() const override { return false; }

    void putText(std::uint32_t row, std::uint32_t column, std::string_view, std::u16string_view utf16,
                 bool quotePrefix) override
    {
        std::uint32_t index = m_strings.add(utf16, column);
        // The cell holds just the table index. The casts keep 16 bits, so row and column must lie
        // below maxRows and maxColumns.
        m_sheets.labelSst(static_cast<std::uint16_t>(row), static_cast<std::uint16_t>(column),
                          quotePrefix ? biff8::XfQuotePrefix : biff8::XfDefault, index);
    }

    void putNumber(std::uint32_t row, std::uint32_t column, double value) override
    {
        m_sheets.number(static_cast<std::uint16_t>(row), static_cast<std::uint16_t>(column), biff8::XfDefault, value);
    }

    void putDate(std::uint32_t row, std::uint32_t column, double serial, bool withTime) override
    {
        // BIFF8 has no date cell type: a date is a plain number that only its cell format shows as
        // a date.
        m_sheets.number(static_cast<std::uint16_t>(row), static_cast<std::uint16_t>(column),
                        withTime ? biff8::XfDateTime : biff8::XfDate, serial);
    }

    void writeTo(TargetFile& file) override
    {
        // Both calls must precede the size sums below, which need the last sheet closed and the
        // string table complete.
        m_sheets.endSheet();
        m_strings.finish();

        biff8::GlobalsHead head(m_sheetNames);
        const std::uint64_t sstAt = head.size();
        const std::vector<std::uint8_t> eof = biff8::eofRecord();
        // EXTSST's size depends only on the number of buckets, not on the positions.
        const std::uint64_t extSstSize = m_strings.extSst(0).size();
        const std::uint64_t globalsSize = sstAt + m_strings.byteSize() + extSstSize + eof.size();
        const std::uint64_t streamSize = globalsSize + m_sheets.byteSize();
        if (streamSize > 0xFFFFFFFFull)
            throw WorkbookError(WorkbookError::Kind::Unsupported,
                                "Cannot save the workbook \"" + file.target()
                                    + "\": its data passes the 4 GB an .xls file can hold. Save it as .xlsx.");

        std::vector<std::uint32_t> positions;
        // Sheet offsets count from the end of the globals: with globals of 5000 bytes, a sheet at
        // offset 1200 gets position 6200. The size check above keeps the cast lossless.
        for (std::uint64_t offset : m_sheets.sheetOffsets())
            positions.push_back(static_cast<std::uint32_t>(globalsSize + offset));
        head.setSheetPositions(positions);
        const std::vector<std::uint8_t> extSst = m_strings.extSst(sstAt);

        CfbNode root = makeRoot({});
        CfbNode stream;
        stream.name = "Workbook";
        stream.type = CfbNode::Type::Stream;
        stream.size = streamSize;
        // The order and byte counts here must match the sums behind streamSize and the sheet
        // positions. The lambda captures locals by reference, so it may run only within this call.
        stream.produce = [&](const ByteSink& sink) {
            sink(head.bytes().data(), head.bytes().size());
            m_strings.records().copyTo(sink);
            sink(extSst.data(), extSst.size());
            sink(eof.data(), eof.size());
            m_sheets.records().copyTo(sink);
        };
        root.children.push_back(std::move(stream));
        BufferedTargetWriter out(file);
        // std::ref makes the writer fill this very buffer, not a copy, so the flush below sends
        // out what remains in it.
        writeCompoundFile(root, std::ref(out));
        out.flush();
    }

private:
    biff8::SharedStrings m_strings;
    biff8::SheetStreams m_sheets;
    std::vector<std::u16string> m_sheetNames;
};

} // namespace

std::unique_ptr<WriterBackend> makeXlsBackend() { return std::make_unique<XlsBackend>(); }

} // namespace workbook::detail
