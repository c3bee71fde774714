#pragma once
// Files the workbook writer works through: anonymous scratch files that hold the sheets while
// rows stream in, and the temporary file beside the target that is renamed over it on save.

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

// The new file for `target`, created at once beside it (same folder, hidden name), so an
// unwritable folder is reported before any work is done. commit() flushes it to disk and renames
// it over the target; until then the target is untouched. Destroyed uncommitted, it is removed.
// A file that is replaced keeps its permissions.
class TargetFile {
public:
    explicit TargetFile(const std::string& target);
    ~TargetFile();
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    const std::string& target() const { return m_target; }
    const std::string& tempPath() const { return m_temp; }
    int fd() const { return m_fd; }
    void write(const void* data, std::size_t size);
    void writeAt(std::uint64_t offset, const void* data, std::size_t size);
    void commit();
    void discard();

private:
    [[noreturn]] void fail(const std::string& what, int error) const;

    std::string m_target;
    std::string m_folder;
    std::string m_temp;
    int m_fd = -1;
    bool m_committed = false;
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
