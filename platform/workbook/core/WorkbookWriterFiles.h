#pragma once
// Files the workbook writer works through: anonymous scratch files that hold the sheets while
// rows stream in, and the temporary file beside the target that is renamed over it on save.

#include "io/SafeFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace workbook {

// An append-only scratch file, deleted from the folder as soon as it is created, so nothing is
// left behind even if the process dies. Writes are buffered; a failed write throws
// WorkbookError{WriteFailed} naming `purpose`.
class SpoolFile {
public:
    explicit SpoolFile(std::string purpose);
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    void append(const void* data, std::size_t size);
    void append(const std::vector<std::uint8_t>& bytes) { append(bytes.data(), bytes.size()); }
    // Overwrites bytes already appended (fixed-size fields whose value is known only later).
    void patch(std::uint64_t offset, const void* data, std::size_t size);
    std::uint64_t size() const { return m_flushed + m_buffer.size(); }
    // Copies the whole content to `sink`, in order, in chunks.
    template <typename Sink> void copyTo(Sink&& sink);

private:
    void flush();
    std::size_t readAt(std::uint64_t offset, void* data, std::size_t size);
    [[noreturn]] void fail(const char* what, int error) const;

    std::string m_purpose;
    int m_fd = -1;
    std::uint64_t m_flushed = 0;
    std::vector<std::uint8_t> m_buffer;
};

template <typename Sink> void SpoolFile::copyTo(Sink&& sink)
{
    flush();
    std::vector<std::uint8_t> chunk(1 << 20);
    for (std::uint64_t at = 0; at < m_flushed;) {
        std::size_t n = readAt(at, chunk.data(), chunk.size());
        sink(chunk.data(), n);
        at += n;
    }
}

// The new file for `target`, created at once beside it, so that an unwritable folder or a
// read-only target is reported before any work is done. Saving over a symbolic link replaces
// the link, not the file it points to.
class TargetFile : public detail::ReplacementFile {
public:
    explicit TargetFile(const std::string& target);
};

// Collects small writes into 1 MiB pieces before they reach the target file, so a workbook
// produced record by record costs a few large writes. flush() passes on the rest.
class BufferedTargetWriter {
public:
    explicit BufferedTargetWriter(TargetFile& file)
        : m_file(file)
    {
        m_buffer.reserve(Piece);
    }
    // Pass it on as std::ref(writer): a copy would hold bytes that flush() never sees.
    BufferedTargetWriter(const BufferedTargetWriter&) = delete;
    BufferedTargetWriter& operator=(const BufferedTargetWriter&) = delete;
    void operator()(const void* data, std::size_t size)
    {
        auto* p = static_cast<const std::uint8_t*>(data);
        m_buffer.insert(m_buffer.end(), p, p + size);
        if (m_buffer.size() >= Piece)
            flush();
    }
    void flush()
    {
        m_file.write(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }

private:
    static constexpr std::size_t Piece = 1 << 20;
    TargetFile& m_file;
    std::vector<std::uint8_t> m_buffer;
};

// A further scratch path in the system's temporary folder, for a library that insists on
// writing to a named file; removed by the destructor.
class ScratchPath {
public:
    explicit ScratchPath(const std::string& suffix);
    ~ScratchPath();
    ScratchPath(const ScratchPath&) = delete;
    ScratchPath& operator=(const ScratchPath&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

std::string systemTempFolder();

} // namespace workbook
