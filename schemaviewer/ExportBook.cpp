#include "ExportBook.h"

#include "workbook/WorkbookWriter.h"

#include <QFile>
#include <QStringEncoder>

struct ExportBook::Impl {
    std::unique_ptr<workbook::WorkbookWriter> writer;
    std::uint32_t nextRow = 3;
    // One UTF-8 buffer for every cell: a large table must not cost an allocation per value.
    QStringEncoder toUtf8{QStringEncoder::Utf8};
    std::string buffer;

    std::string_view utf8(QStringView text)
    {
        buffer.resize(static_cast<std::size_t>(toUtf8.requiredSpace(text.size())));
        char* end = toUtf8.appendToBuffer(buffer.data(), text);
        return std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    }
};

ExportBook::ExportBook()
    : m_impl(std::make_unique<Impl>())
{
}

ExportBook::~ExportBook() = default;

void ExportBook::create(const QString& fileName)
{
    m_impl->writer = std::make_unique<workbook::WorkbookWriter>(QFile::encodeName(fileName).toStdString());
}

void ExportBook::putTitle(const QString& title)
{
    m_impl->writer->setCell(1, 1, title.toStdString());
}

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
        const std::string_view text = value.isNull() ? std::string_view() : m_impl->utf8(value.toString());
        m_impl->writer->setCell(row, column++, text, workbook::TextPrefix::Quote);
    }
}

void ExportBook::save()
{
    m_impl->writer->save();
}
