// The sheet as a table when its heading row repeats one heading: every repeat is numbered
// (h, h_2, h_3, ...). Measured against the same row of distinct headings, read in the same run.
// A real workbook has 16,384 equal headings, the widest row a sheet holds.
//   equal headings   target: within a small factor of the distinct ones (linear, not quadratic)
// Run by hand:  build/bench/headings_bench [runs]
#include "workbook/Workbook.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

workbook::Workbook headingRow(std::uint16_t width, bool equal)
{
    workbook::Workbook book;
    workbook::Sheet sheet;
    for (std::uint16_t col = 0; col < width; ++col) {
        workbook::Cell c;
        c.col = col;
        c.kind = workbook::CellKind::Text;
        c.text = book.strings.add(equal ? std::string("单位编码") : "单位编码" + std::to_string(col));
        sheet.cells.push_back(c);
    }
    book.sheets.push_back(std::move(sheet));
    return book;
}

double medianSeconds(const workbook::Workbook& book, int runs, std::size_t& fields)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fields = workbook::tableOf(book, book.sheets[0]).fieldNames.size();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("Heading rows, median of %d runs\n", runs);
    for (const std::uint16_t width : {std::uint16_t(1024), std::uint16_t(16384)}) {
        std::size_t distinctFields = 0, equalFields = 0;
        const double distinct = medianSeconds(headingRow(width, false), runs, distinctFields);
        const double equal = medianSeconds(headingRow(width, true), runs, equalFields);
        std::printf("%5u headings: distinct %8.4f s, all equal %8.4f s  = %5.2fx the distinct row (%zu fields)\n",
                    width, distinct, equal, equal / distinct, equalFields);
    }
    return 0;
}
