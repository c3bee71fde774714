/*
 * Gives a file's bytes as one read-only block, mapped where possible and otherwise read into a
 * vector. The descriptor closes when the constructor ends, which a mapping outlives.
 */
#include "io/MappedFile.h"

#include "io/FileHandle.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace workbook::detail {

MappedFile::MappedFile(const std::string& path)
{
    const FileHandle file = openForReading(path, path);
#ifndef _WIN32
    struct stat st { };
    // An empty file takes the fallback below, since mmap refuses a length of 0.
    if (::fstat(file.get(), &st) == 0 && st.st_size > 0) {
        void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, file.get(), 0);
        if (p != MAP_FAILED) {
            m_data = static_cast<const std::uint8_t*>(p);
            m_size = static_cast<std::size_t>(st.st_size);
            m_mapped = true;
            // Read once from start to end: the system may read ahead.
            ::madvise(p, m_size, MADV_SEQUENTIAL);
            return;
        }
    }
#endif
    m_bytes = readWholeFile(file, path);
    m_data = m_bytes.data();
    m_size = m_bytes.size();
}

MappedFile::~MappedFile()
{
#ifndef _WIN32
    if (m_mapped)
        ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
#endif
}

void MappedFile::release(const std::uint8_t* from, const std::uint8_t* to) const
{
#ifdef _WIN32
    (void)from;
    (void)to;
#else
    if (!m_mapped || from < m_data || to > m_data + m_size || from >= to)
        return;
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // The start rounds up and the end down, so bytes outside the range keep their pages. With
    // 4,096-byte pages, offsets 5,000 to 13,000 give 8,192 to 12,288, a single page.
    const std::size_t begin = (static_cast<std::size_t>(from - m_data) + page - 1) / page * page;
    const std::size_t end = static_cast<std::size_t>(to - m_data) / page * page;
    if (end > begin)
        ::madvise(const_cast<std::uint8_t*>(m_data) + begin, end - begin, MADV_DONTNEED);
#endif
}

} // namespace workbook::detail
