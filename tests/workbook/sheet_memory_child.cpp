// Helper process of the memory test: opens a workbook's first sheet as a table through the
// data layer, the way the budget-unit import does, reads two fields of every row, and prints
// its own peak resident memory in KB. With "idle" it only prints the peak of a process that
// has loaded the same libraries.
// Usage: workbook_sheet_memory_child idle | <file> <field> <field>
#include "data/Connection.h"
#include "data/Query.h"

#include <QCoreApplication>

#include <cstdio>
#ifdef _WIN32
#include <windows.h>

#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

long peakKb()
{
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Qt's arguments, not argv: on Windows argv is in the ANSI code page, which has no Chinese.
    const QStringList args = QCoreApplication::arguments();
    if (argc == 2 && QByteArray(argv[1]) == "idle") {
        std::printf("%ld 0\n", peakKb());
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s idle | file field field\n", argv[0]);
        return 2;
    }
    try {
        const QString cs
            = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Extended Properties=Excel 8.0;"
                             "Persist Security Info=False")
                  .arg(args.value(1));
        platform::Connection connection;
        connection.setConnectionString(cs);
        const QStringList tables = connection.tableNames();
        platform::Query query;
        query.setConnectionString(cs);
        query.setSql(QStringLiteral("select * from [%1]").arg(tables.value(0)));
        query.open();
        long rows = 0;
        for (query.first(); !query.eof(); query.next()) {
            (void)query.text(args.value(2));
            (void)query.text(args.value(3));
            ++rows;
        }
        std::printf("%ld %ld\n", peakKb(), rows);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
