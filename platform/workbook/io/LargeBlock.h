#pragma once

// Internal to the engine: a hint for the large arrays a workbook is read into (the cells of a
// sheet, the blocks of its texts). Their pages are all written once, in order, right after the
// allocation; taken 4 KB at a time each costs a page fault, which on a virtual machine weighs
// as much as reading the cells themselves. Huge pages cut the faults 512-fold. Only a hint:
// where the system has none, nothing changes.

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace workbook::detail {

inline void adviseHugePages(void* data, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t Huge = std::uintptr_t(1) << 21;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + Huge - 1) & ~(Huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(Huge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace workbook::detail
