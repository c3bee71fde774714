#pragma once

// Internal to the engine: a workbook stream rebuilt with some records replaced by records
// of other sizes, with every stream position that points past them corrected.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace workbook::detail {

// `replaced` maps the offset of a record's header to the bytes (headers included) that
// take its place. Positions corrected: sheet positions in BOUNDSHEET, the DBCELL list
// (and the column-width position) in INDEX, the row and cell offsets in DBCELL, and the
// bucket positions in EXTSST.
std::vector<std::uint8_t> rebuildStream(const std::vector<std::uint8_t>& stream,
                                        const std::map<std::size_t, std::vector<std::uint8_t>>& replaced);

} // namespace workbook::detail
