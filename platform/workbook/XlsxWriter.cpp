// The .xlsx form of WorkbookWriter, on libxlsxwriter in its constant-memory mode: each row is
// written out to a scratch file as soon as the next one starts.
#include "WorkbookError.h"
#include "WorkbookWriterBackend.h"
#include "WorkbookWriterFiles.h"
#include "XlsxWriterZip.h"

#include <xlsxwriter.h>

#include <string>
#include <vector>

namespace workbook::detail {

namespace {

constexpr std::uint32_t XlsxMaxRows = 1048576;
constexpr std::uint32_t XlsxMaxColumns = 16384;

// Passes cells to the library as they come and, on saving, copies the finished package into the
// target with its styles part edited on the way. A sheet must be added before text is put, and
// writeTo() comes last because it gives up the workbook. Rows have to arrive in ascending order,
// since constant-memory mode cannot go back to a row already written out.
class XlsxBackend final : public WriterBackend {
public:
    XlsxBackend() : m_package(".xlsx"), m_tempFolder(systemTempFolder())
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
        // Any property that differs from the default would do: the library merges equal formats,
        // and without a difference the prefixed cells would share the default's index.
        format_set_hidden(m_prefixFormat);
    }

    ~XlsxBackend() override
    {
        // Still set only if writeTo() did not get as far as closing the workbook.
        if (m_workbook)
            lxw_workbook_free(m_workbook);
    }

    std::uint32_t maxRows() const override { return XlsxMaxRows; }
    std::uint32_t maxColumns() const override { return XlsxMaxColumns; }

    void addSheet(const std::string& name) override
    {
        m_sheet = workbook_add_worksheet(m_workbook, name.c_str());
        if (!m_sheet)
            throw WorkbookError(WorkbookError::Kind::BadValue, "Cannot add the sheet \"" + name + "\" to the workbook.");
    }

    void putText(std::uint32_t row, std::uint32_t column, std::string_view utf8, std::u16string_view,
                 bool quotePrefix) override
    {
        // The library wants a zero-terminated string, which a string_view does not promise.
        // Reusing the member saves an allocation for most cells.
        m_text.assign(utf8);
        lxw_format* format = quotePrefix ? m_prefixFormat : nullptr;
        m_prefixUsed = m_prefixUsed || quotePrefix;
        lxw_error rc = worksheet_write_string(m_sheet, row, static_cast<lxw_col_t>(column), m_text.c_str(), format);
        if (rc != LXW_NO_ERROR)
            throw WorkbookError(WorkbookError::Kind::WriteFailed,
                                "Cannot write a cell of the workbook: " + std::string(lxw_strerror(rc)) + ".");
    }

    void writeTo(TargetFile& file) override
    {
        // Must be asked before workbook_close(), which frees the format together with the
        // workbook. With -1 no cell carries the prefix and the styles part is copied unchanged.
        const int prefixIndex = m_prefixUsed ? lxw_format_get_xf_index(m_prefixFormat) : -1;
        lxw_workbook* workbook = m_workbook;
        m_workbook = nullptr;   // workbook_close frees it, whatever it returns
        lxw_error rc = workbook_close(workbook);
        if (rc != LXW_NO_ERROR)
            throw WorkbookError(WorkbookError::Kind::WriteFailed,
                                "Cannot save the workbook \"" + file.target() + "\": " + lxw_strerror(rc) + ".");

        std::vector<std::uint8_t> buffer;
        buffer.reserve(1 << 20);
        auto out = [&](const void* data, std::size_t size) {
            auto* p = static_cast<const std::uint8_t*>(data);
            buffer.insert(buffer.end(), p, p + size);
            // Small chunks are gathered into writes of about 1 MiB. A chunk is appended whole
            // first, so the buffer can grow past that mark.
            if (buffer.size() >= (1 << 20)) {
                file.write(buffer.data(), buffer.size());
                buffer.clear();
            }
        };
        xlsx::copyZipWithEdit(m_package.path(), "xl/styles.xml",
                              [&](const std::string& styles) {
                                  return prefixIndex >= 0 ? xlsx::markQuotePrefix(styles, prefixIndex) : styles;
                              },
                              out);
        // Without this last write, whatever stayed below the threshold would be missing from the
        // end of the file.
        file.write(buffer.data(), buffer.size());
    }

private:
    // Members are destroyed after the destructor's body, so the scratch file is removed only once
    // the workbook has been freed.
    ScratchPath m_package;
    std::string m_tempFolder;
    lxw_workbook* m_workbook = nullptr;
    lxw_worksheet* m_sheet = nullptr;
    lxw_format* m_prefixFormat = nullptr;
    // Set by the first prefixed cell and not cleared again; it decides whether the styles part is
    // edited.
    bool m_prefixUsed = false;
    std::string m_text;
};

} // namespace

std::unique_ptr<WriterBackend> makeXlsxBackend()
{
    return std::make_unique<XlsxBackend>();
}

} // namespace workbook::detail
