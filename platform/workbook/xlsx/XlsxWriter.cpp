// The .xlsx form of WorkbookWriter, on libxlsxwriter in its constant-memory mode: each row is
// written out to a scratch file as soon as the next one starts.
#include "workbook/WorkbookError.h"
#include "core/WorkbookWriterBackend.h"
#include "core/WorkbookWriterFiles.h"
#include "xlsx/XlsxWriterZip.h"

#include <functional>
#include <xlsxwriter.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace workbook::detail {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

void appendEscape(std::string& out, unsigned codePoint)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "_x%04X_", codePoint);
    out += buf;
}

} // namespace

void appendXlsxText(std::string& out, std::string_view utf8)
{
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            appendEscape(out, c);
        } else if (c == '_' && i + 6 < utf8.size() && utf8[i + 1] == 'x' && isHex(utf8[i + 2]) && isHex(utf8[i + 3])
                   && isHex(utf8[i + 4]) && isHex(utf8[i + 5]) && utf8[i + 6] == '_') {
            appendEscape(out, '_'); // the text itself reads _xHHHH_: keep it from being decoded
        } else if (c == 0xEF && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xBF
                   && (static_cast<unsigned char>(utf8[i + 2]) & 0xFE) == 0xBE) {
            appendEscape(out, 0xFFFE | (static_cast<unsigned char>(utf8[i + 2]) & 1)); // U+FFFE, U+FFFF
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
}

namespace {

constexpr std::uint32_t XlsxMaxRows = 1048576;
constexpr std::uint32_t XlsxMaxColumns = 16384;

class XlsxBackend final : public WriterBackend {
public:
    XlsxBackend()
        : m_package(".xlsx")
        , m_tempFolder(systemTempFolder())
    {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = m_tempFolder.data();
        options.use_zip64 = LXW_FALSE;
        m_workbook = workbook_new_opt(m_package.path().c_str(), &options);
        if (!m_workbook)
            throw WorkbookError(WorkbookError::Kind::WriteFailed, "Cannot start a new .xlsx workbook (out of memory).");
        // The library cannot set quotePrefix; this format only makes it give the prefixed cells a
        // cell format of their own, which writeTo() then replaces by the default plus the prefix.
        m_prefixFormat = workbook_add_format(m_workbook);
        format_set_hidden(m_prefixFormat);
    }

    ~XlsxBackend() override
    {
        if (m_workbook)
            lxw_workbook_free(m_workbook);
    }

    std::uint32_t maxRows() const override { return XlsxMaxRows; }
    std::uint32_t maxColumns() const override { return XlsxMaxColumns; }

    void addSheet(const std::string& name) override
    {
        checkRowFile();
        m_sheet = workbook_add_worksheet(m_workbook, name.c_str());
        if (!m_sheet)
            throw WorkbookError(WorkbookError::Kind::BadValue,
                                "Cannot add the sheet \"" + name + "\" to the workbook.");
        if (!m_sheet->optimize_tmpfile)
            throw WorkbookError(WorkbookError::Kind::WriteFailed,
                                "Cannot create the temporary file for the rows of a sheet in the folder \""
                                    + m_tempFolder + "\".");
        m_sheets.push_back(m_sheet);
    }

    void putText(std::uint32_t row, std::uint32_t column, std::string_view utf8, std::u16string_view,
                 bool quotePrefix) override
    {
        if (row != m_row) {
            // Each finished row goes to the sheet's row file; the library does not report a
            // failed write there, so look at the file's error flag as rows go by.
            m_row = row;
            checkRowFile();
        }
        m_text.clear();
        appendXlsxText(m_text, utf8);
        lxw_format* format = quotePrefix ? m_prefixFormat : nullptr;
        m_prefixUsed = m_prefixUsed || quotePrefix;
        lxw_error rc = worksheet_write_string(m_sheet, row, static_cast<lxw_col_t>(column), m_text.c_str(), format);
        if (rc != LXW_NO_ERROR)
            throw WorkbookError(WorkbookError::Kind::WriteFailed,
                                "Cannot write a cell of the workbook: " + std::string(lxw_strerror(rc)) + ".");
    }

    void putNumber(std::uint32_t row, std::uint32_t column, double value) override
    {
        if (row != m_row) {
            m_row = row;
            checkRowFile();
        }
        lxw_error rc = worksheet_write_number(m_sheet, row, static_cast<lxw_col_t>(column), value, nullptr);
        if (rc != LXW_NO_ERROR)
            throw WorkbookError(WorkbookError::Kind::WriteFailed,
                                "Cannot write a cell of the workbook: " + std::string(lxw_strerror(rc)) + ".");
    }

    void writeTo(TargetFile& file) override
    {
        const int prefixIndex = m_prefixUsed ? lxw_format_get_xf_index(m_prefixFormat) : -1;
        // What went to each sheet's row file must all be in the package: a sheet's part is
        // that data between a head and a tail, so it can never be shorter.
        std::vector<long> rowBytes;
        for (lxw_worksheet* sheet : m_sheets) {
            if (std::fflush(sheet->optimize_tmpfile) != 0 || std::ferror(sheet->optimize_tmpfile))
                rowFileFailed();
            rowBytes.push_back(std::ftell(sheet->optimize_tmpfile));
        }
        lxw_workbook* workbook = m_workbook;
        m_workbook = nullptr; // workbook_close frees it, whatever it returns
        lxw_error rc = workbook_close(workbook);
        if (rc != LXW_NO_ERROR)
            throw WorkbookError(WorkbookError::Kind::WriteFailed,
                                "Cannot save the workbook \"" + file.target() + "\": " + lxw_strerror(rc) + ".");
        const std::map<std::string, std::uint64_t> sizes = xlsx::zipEntrySizes(m_package.path());
        for (std::size_t i = 0; i < rowBytes.size(); ++i) {
            auto part = sizes.find("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml");
            if (part == sizes.end() || part->second < static_cast<std::uint64_t>(rowBytes[i]))
                rowFileFailed();
        }

        BufferedTargetWriter out(file);
        xlsx::copyZipWithEdit(
            m_package.path(), "xl/styles.xml",
            [&](const std::string& styles) {
                return prefixIndex >= 0 ? xlsx::markQuotePrefix(styles, prefixIndex) : styles;
            },
            std::ref(out));
        out.flush();
    }

private:
    void checkRowFile()
    {
        if (m_sheet && std::ferror(m_sheet->optimize_tmpfile))
            rowFileFailed();
    }
    [[noreturn]] void rowFileFailed() const
    {
        throw WorkbookError(WorkbookError::Kind::WriteFailed,
                            "Cannot write the temporary files of the workbook in the folder \"" + m_tempFolder
                                + "\": the disk is full or the files grew past the size the system allows.");
    }

    ScratchPath m_package;
    std::string m_tempFolder;
    lxw_workbook* m_workbook = nullptr;
    lxw_worksheet* m_sheet = nullptr;
    std::vector<lxw_worksheet*> m_sheets;
    std::uint32_t m_row = 0;
    lxw_format* m_prefixFormat = nullptr;
    bool m_prefixUsed = false;
    std::string m_text;
};

} // namespace

std::unique_ptr<WriterBackend> makeXlsxBackend() { return std::make_unique<XlsxBackend>(); }

} // namespace workbook::detail
