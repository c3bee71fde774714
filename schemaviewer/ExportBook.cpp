#include "ExportBook.h"

#include "workbook/WorkbookWriter.h"

#include <QFile>

struct ExportBook::Impl {
    std::unique_ptr<workbook::WorkbookWriter> writer;
    std::uint32_t nextRow = 3;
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

void ExportBook::putRow(const QStringList& values)
{
    const std::uint32_t row = m_impl->nextRow++;
    std::uint32_t column = 1;
    for (const QString& value : values)
        m_impl->writer->setCell(row, column++, value.toStdString(), workbook::TextPrefix::Quote);
}

void ExportBook::save()
{
    m_impl->writer->save();
}
