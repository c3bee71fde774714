#pragma once
// The compound file around a new workbook's single "Workbook" stream, written as the stream's
// bytes are produced, so a workbook of any size never has to be held in memory whole.
//
// Only the one case the writer needs: a version 3 file (512-byte sectors) whose only stream is
// at least 4096 bytes long, so it lives in ordinary sectors and no mini stream is needed.
// Smaller workbooks go through buildCompoundFile (CompoundFile.h), which handles the mini stream.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace workbook::xls {

constexpr std::uint64_t MiniStreamCutoff = 4096;

// Writes the whole file to `out`: header, the stream's `streamSize` bytes supplied by
// `produce` (which must hand exactly that many to the sink it is given), then the directory
// and the allocation tables.
using ByteSink = std::function<void(const void*, std::size_t)>;
void writeSingleStreamFile(const std::string& streamName, std::uint64_t streamSize,
                           const std::function<void(const ByteSink&)>& produce, const ByteSink& out);

} // namespace workbook::xls
