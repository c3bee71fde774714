#pragma once

// Internal to the engine: a zip file written front to back, as the .xlsx writer produces its
// parts. Each entry is deflated as its bytes arrive and followed by a data descriptor with its
// CRC and sizes, so nothing already written is ever gone back to: the output can be a spool
// file or a pipe. The deflater is ISA-L's where the build has it (several times zlib's speed
// at a comparable size), zlib's fastest level elsewhere.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace workbook::zip {

// Raw deflate (no zlib or gzip wrapper) of one stream, with the CRC-32 of what went in.
class StreamDeflater {
public:
    using Sink = std::function<void(const std::uint8_t* data, std::size_t size)>;
    explicit StreamDeflater(Sink sink);
    ~StreamDeflater();
    StreamDeflater(const StreamDeflater&) = delete;
    StreamDeflater& operator=(const StreamDeflater&) = delete;

    void write(const void* data, std::size_t size);
    // Ends the stream; write() is not called after.
    void finish();
    std::uint32_t crc() const { return m_crc; }
    std::uint64_t size() const { return m_in; }

private:
    void run(const std::uint8_t* data, std::size_t size, bool last);

    Sink m_sink;
    struct State;
    std::unique_ptr<State> m_state;
    std::vector<std::uint8_t> m_out;
    std::uint32_t m_crc = 0;
    std::uint64_t m_in = 0;
};

class Writer {
public:
    using Sink = std::function<void(const std::uint8_t* data, std::size_t size)>;
    explicit Writer(Sink sink);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Starts an entry; its content follows through write(). One entry at a time.
    void beginEntry(const std::string& name);
    void write(const void* data, std::size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }
    void endEntry();
    // A whole small entry at once.
    void addEntry(const std::string& name, const std::string& content);
    // Writes the central directory; nothing is added after. Throws WorkbookError{Unsupported}
    // (as endEntry does) when an entry or the file passes the 4 GB a zip without its 64-bit
    // extension holds, which some spreadsheet programs do not read.
    void finish();

    std::uint64_t bytesWritten() const { return m_offset; }

private:
    struct Done {
        std::string name;
        std::uint32_t crc, time;
        std::uint64_t compressed, size, offset;
    };
    void emit(const std::uint8_t* data, std::size_t size);

    Sink m_sink;
    std::unique_ptr<StreamDeflater> m_deflater;
    std::string m_name;
    std::uint32_t m_time = 0;
    std::uint64_t m_entryStart = 0;
    std::uint64_t m_dataStart = 0;
    std::uint64_t m_offset = 0;
    std::vector<Done> m_done;
};

} // namespace workbook::zip
