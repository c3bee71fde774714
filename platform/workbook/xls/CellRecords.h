#pragma once

// Internal to the engine: what the cell records of a BIFF5/8 worksheet hold, decoded in one
// place for the reader and the code rewrite, so the two can never disagree on which records
// are cells, where a cell is, or what number it holds.

#include "io/ByteIo.h"
#include "xls/BiffRecords.h"

#include <cstddef>
#include <cstdint>

namespace workbook::biff {

enum class CellRecord { Number, Rk, MulRkMember, LabelSst, Label, BoolErr, Formula };

// Where a cell is and its format: the first six bytes of every cell record (per member of a MULRK).
struct CellAt {
    std::uint16_t row;
    std::uint16_t col;
    std::uint16_t xf;
};

constexpr std::uint32_t AnyColumn = UINT32_MAX;

// For the cell record `r`, calls the visitor's member for what it holds:
//   number(at, kind, member, value)   NUMBER, RK, and each cell of a MULRK (member: its index)
//   sstText(at, index)                LABELSST (the index is not checked against the table)
//   text(at, string, avail)           LABEL, RSTRING: the string as it lies after the cell header
//   boolErr(at, value, isError)       BOOLERR
//   formula(at)                       FORMULA (the caller reads its result and what follows it)
// Other records, and cell records too short for what they hold, call nothing. With
// `onlyColumn` the cells of other columns are passed over (of a MULRK only that member is decoded).
template <class Visitor>
inline void visitCellRecord(const Record& r, Visitor& v, std::uint32_t onlyColumn = AnyColumn)
{
    if (r.size < 6)
        return;
    const std::uint8_t* d = r.data;
    const CellAt at{le16(d), le16(d + 2), le16(d + 4)};
    const bool wanted = onlyColumn == AnyColumn || at.col == onlyColumn;
    switch (r.type) {
    case Number:
        if (r.size >= 14 && wanted)
            v.number(at, CellRecord::Number, 0, leDouble(d + 6));
        break;
    case Rk:
        if (r.size >= 10 && wanted)
            v.number(at, CellRecord::Rk, 0, decodeRk(le32(d + 6)));
        break;
    case MulRk: {
        // The row, the first column, then (format, RK) for each cell, then the last column.
        const std::uint32_t n = (r.size - 6) / 6;
        std::uint32_t first = 0, end = n;
        if (onlyColumn != AnyColumn) {
            if (onlyColumn < at.col || onlyColumn >= at.col + n)
                break;
            first = onlyColumn - at.col;
            end = first + 1;
        }
        for (std::uint32_t i = first; i < end; ++i) {
            const std::uint8_t* e = d + 4 + 6 * i;
            v.number(CellAt{at.row, static_cast<std::uint16_t>(at.col + i), le16(e)}, CellRecord::MulRkMember, i,
                     decodeRk(le32(e + 2)));
        }
        break;
    }
    case LabelSst:
        if (r.size >= 10 && wanted)
            v.sstText(at, le32(d + 6));
        break;
    case Label:
    case RString:
        if (r.size >= 8 && wanted)
            v.text(at, d + 6, r.size - 6);
        break;
    case BoolErr:
        if (r.size >= 8 && wanted)
            v.boolErr(at, d[6], d[7] != 0);
        break;
    case Formula:
    case FormulaBiff3:
    case FormulaBiff4:
        if (r.size >= 20 && wanted)
            v.formula(at);
        break;
    default:
        break;
    }
}

// How many cells a record holds (0 for any other record): to size the cell table once.
inline std::size_t cellCountOf(const Record& r)
{
    switch (r.type) {
    case MulRk:
        return r.size >= 6 ? (r.size - 6) / 6 : 0;
    case Number:
    case Rk:
    case LabelSst:
    case Label:
    case RString:
    case BoolErr:
    case Formula:
    case FormulaBiff3:
    case FormulaBiff4:
        return 1;
    default:
        return 0;
    }
}

} // namespace workbook::biff
