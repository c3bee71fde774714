#include "ExportBook.h"

#include <stdexcept>

// Placeholder until the workbook writer's interface is in the tree: every export reports
// that it cannot write.
struct ExportBook::Impl {};

ExportBook::ExportBook() = default;
ExportBook::~ExportBook() = default;

void ExportBook::create(const QString&)
{
    throw std::runtime_error("the workbook writer is not available in this build");
}
void ExportBook::putTitle(const QString&) {}
void ExportBook::putFieldNames(const QStringList&) {}
void ExportBook::putRow(const QStringList&) {}
void ExportBook::save() {}
