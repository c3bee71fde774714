#pragma once

// Checks that every position a workbook stream records points where it should: each sheet
// position at a BOF, each INDEX entry at a DBCELL, each DBCELL at its first ROW record and
// its cell offsets at record starts. Used after a rewrite that moved records.

#include "io/ByteIo.h"
#include "workbook/Workbook.h"
#include "xls/WorkbookStream.h"

#include <set>
#include <string>
#include <vector>

namespace wbtest {

inline std::vector<std::string> badStreamPositions(const std::vector<std::uint8_t>& fileBytes)
{
    using namespace workbook;
    std::vector<std::string> problems;
    detail::OpenedWorkbook op = detail::openWorkbook(fileBytes, "check");
    const std::vector<std::uint8_t>& s = op.stream;
    std::set<std::size_t> starts;
    for (std::size_t pos = 0; pos + 4 <= s.size(); pos += 4 + le16(&s[pos + 2]))
        starts.insert(pos);
    auto typeAt = [&](std::size_t p) { return starts.count(p) ? le16(&s[p]) : 0xFFFF; };
    for (std::size_t p : starts) {
        const unsigned t = le16(&s[p]), l = le16(&s[p + 2]);
        const std::uint8_t* d = &s[p + 4];
        if (t == 0x0085 && l >= 4 && typeAt(le32(d)) != 0x0809)
            problems.push_back("BOUNDSHEET at " + std::to_string(p) + " points to no BOF");
        if (t == 0x020B)
            for (unsigned k = 16; k + 4 <= l; k += 4)
                if (typeAt(le32(d + k)) != 0x00D7)
                    problems.push_back("INDEX at " + std::to_string(p) + " points to no DBCELL");
        if (t == 0x00D7 && l >= 4) {
            const std::size_t firstRow = p - le32(d);
            if (typeAt(firstRow) != 0x0208) {
                problems.push_back("DBCELL at " + std::to_string(p) + " points to no ROW");
                continue;
            }
            std::size_t prev = firstRow + 20;
            for (unsigned k = 4; k + 2 <= l; k += 2) {
                const std::size_t cell = prev + le16(d + k);
                if (!starts.count(cell))
                    problems.push_back("DBCELL at " + std::to_string(p) + " points inside a record");
                prev = cell;
            }
        }
    }
    return problems;
}

} // namespace wbtest
