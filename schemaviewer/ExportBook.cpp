#include "ExportBook.h"

#include "workbook/WorkbookWriter.h"

#include <QFile>

struct ExportBook::Impl {
    std::unique_ptr<workbook::WorkbookWriter> writer;
    std::uint32_t nextRow = 3;
};

namespace {

std::u16string_view utf16(const QString& text)
{
    // constData(), not utf16(): that one copies a string that does not own its characters.
    return std::u16string_view(reinterpret_cast<const char16_t*>(text.constData()),
                               static_cast<std::size_t>(text.size()));
}

} // namespace

ExportBook::ExportBook()
    : m_impl(std::make_unique<Impl>())
{
}

ExportBook::~ExportBook() = default;

void ExportBook::create(const QString& fileName)
{
    m_impl->writer = std::make_unique<workbook::WorkbookWriter>(QFile::encodeName(fileName).toStdString());
}

void ExportBook::putTitle(const QString& title) { m_impl->writer->setCell(1, 1, title.toStdString()); }

void ExportBook::putFieldNames(const QStringList& names)
{
    std::uint32_t column = 1;
    for (const QString& name : names)
        m_impl->writer->setCell(2, column++, name.toStdString());
}

void ExportBook::putRow(const std::vector<QVariant>& values)
{
    const std::uint32_t row = m_impl->nextRow++;
    std::uint32_t column = 1;
    for (const QVariant& value : values) {
        // The database's texts go in as the UTF-16 they already are, without a copy. (A
        // variant holding a string is never null.)
        if (value.metaType().id() == QMetaType::QString)
            m_impl->writer->setCell(row, column++, utf16(*static_cast<const QString*>(value.constData())),
                                    workbook::TextPrefix::Quote);
        else if (value.isNull())
            m_impl->writer->setCell(row, column++, std::u16string_view(), workbook::TextPrefix::Quote);
        else
            m_impl->writer->setCell(row, column++, utf16(value.toString()), workbook::TextPrefix::Quote);
    }
}

void ExportBook::save() { m_impl->writer->save(); }
