/*
 * Decrypts a workbook stream into a copy of the same size. decryptStream finds the FILEPASS
 * record, picks the method from its fields and checks the password against the verifier stored
 * there; after that it copies the stream and decrypts the copy in place. Both RC4 methods run
 * through decryptRc4 and differ in the BlockKeys object that derives their keys, while XOR takes
 * its own path with its own form of the password. Record headers are plain under each method, so a
 * RecordCursor can walk the encrypted input to find the bytes to change.
 */
#include "xls/Decrypt.h"

#include "core/Password.h"
#include "core/Utf.h"
#include "io/ByteIo.h"
#include "xls/BiffRecords.h"

#define OPENSSL_SUPPRESS_DEPRECATED // the plain RC4 and digest calls: no provider set-up needed
#include <openssl/md5.h>
#include <openssl/rc4.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace workbook::detail {

using namespace biff;

namespace {

// Blocks are counted from the start of the stream, headers and plain records included, not from
// the first encrypted byte.
constexpr std::size_t Rc4BlockSize = 1024;

// Records that stay readable in an encrypted stream.
bool neverEncrypted(std::uint16_t type)
{
    switch (type) {
    case Bof:
    case Bof2:
    case Bof3:
    case Bof4:
    case biff::FilePass:
    case InterfaceHdr:
    case 0x0194: // USREXCL
    case 0x0195: // FILELOCK
    case 0x0196: // RRDINFO
    case 0x0138: // RRDHEAD
        return true;
    default:
        return false;
    }
}

// The byte ranges [begin, end) of the stream that are encrypted: record data after FILEPASS,
// except the records above and the sheet position at the start of each BOUNDSHEET.
std::vector<std::pair<std::size_t, std::size_t>> encryptedRanges(const std::uint8_t* stream, std::size_t size,
                                                                 std::size_t filePassOffset)
{
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    RecordCursor cursor(stream, size, filePassOffset);
    Record r;
    cursor.next(r); // the FILEPASS itself
    while (cursor.next(r)) {
        if (neverEncrypted(r.type) || r.size == 0)
            continue;
        // The four header bytes stay plain. A BOUNDSHEET at 2000 with 20 data bytes also keeps its
        // first four data bytes and gives the range [2008, 2024).
        std::size_t begin = r.offset + 4;
        if (r.type == BoundSheet)
            begin += std::min<std::size_t>(4, r.size);
        // A BOUNDSHEET of four bytes or fewer has nothing left to decrypt and adds no empty range.
        if (begin < r.offset + 4 + r.size)
            ranges.emplace_back(begin, r.offset + 4 + r.size);
    }
    return ranges;
}

// RC4 takes the password as UTF-16LE, at most 255 characters (Excel itself allows 15).
constexpr std::size_t MaxRc4Password = 255;

std::vector<std::uint8_t> utf16LeBytes(std::string_view password)
{
    // Low byte first and no terminator, since each byte here goes into the hash: "A" gives 41 00.
    std::vector<std::uint8_t> out;
    for (char16_t c : utf8ToUtf16Lenient(password)) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

// ---- RC4: a key per 1024-byte block of the stream, derived from the password ----

class BlockKeys {
public:
    virtual ~BlockKeys() = default;
    // The key depends on the block number alone, so blocks can be asked for in any order and plain
    // ones skipped.
    virtual std::vector<std::uint8_t> keyFor(std::uint32_t block) const = 0;
};

// RC4 with MD5 (the method of Excel 97/2000).
class Rc4Md5Keys : public BlockKeys {
public:
    // `salt` must point to 16 bytes. The first five bytes of the password's MD5 and the salt are
    // repeated 16 times, 16 * 21 = 336 bytes, and hashed again; the first five bytes of that
    // digest are the base of every block key.
    Rc4Md5Keys(std::string_view password, const std::uint8_t* salt)
    {
        const std::vector<std::uint8_t> pw = utf16LeBytes(password);
        std::uint8_t h0[MD5_DIGEST_LENGTH];
        MD5(pw.data(), pw.size(), h0);
        std::vector<std::uint8_t> buffer;
        for (int i = 0; i < 16; ++i) {
            buffer.insert(buffer.end(), h0, h0 + 5);
            buffer.insert(buffer.end(), salt, salt + 16);
        }
        std::uint8_t h1[MD5_DIGEST_LENGTH];
        MD5(buffer.data(), buffer.size(), h1);
        std::memcpy(m_base.data(), h1, 5);
    }
    std::vector<std::uint8_t> keyFor(std::uint32_t block) const override
    {
        std::uint8_t in[9];
        std::memcpy(in, m_base.data(), 5);
        // The block number follows the five base bytes in little-endian order. The whole 16-byte
        // digest is the key; it is not cut to five bytes as the base is.
        putLe32(in + 5, block);
        std::vector<std::uint8_t> key(MD5_DIGEST_LENGTH);
        MD5(in, sizeof in, key.data());
        return key;
    }

private:
    std::array<std::uint8_t, 5> m_base{};
};

// RC4 CryptoAPI with SHA-1 (Excel 2002 and later).
class Rc4CryptoApiKeys : public BlockKeys {
public:
    // The salt goes in before the password, and the two are hashed once. This digest is kept
    // whole; `keyBits` takes effect later, when keyFor cuts the block's digest.
    Rc4CryptoApiKeys(std::string_view password, const std::uint8_t* salt, std::size_t saltSize, std::uint32_t keyBits)
        : m_keyBytes(keyBits / 8)
    {
        std::vector<std::uint8_t> in(salt, salt + saltSize);
        const std::vector<std::uint8_t> pw = utf16LeBytes(password);
        in.insert(in.end(), pw.begin(), pw.end());
        SHA1(in.data(), in.size(), m_h0.data());
    }
    std::vector<std::uint8_t> keyFor(std::uint32_t block) const override
    {
        std::uint8_t in[SHA_DIGEST_LENGTH + 4];
        std::memcpy(in, m_h0.data(), SHA_DIGEST_LENGTH);
        putLe32(in + SHA_DIGEST_LENGTH, block);
        std::uint8_t h[SHA_DIGEST_LENGTH];
        SHA1(in, sizeof in, h);
        // A 40-bit key is used as 128 bits, the rest zero.
        std::vector<std::uint8_t> key(std::max<std::size_t>(m_keyBytes, 16), 0);
        // With 40 bits, five digest bytes are followed by eleven zeros; with 128 bits, all 16
        // bytes come from the digest.
        std::memcpy(key.data(), h, std::min<std::size_t>(m_keyBytes, SHA_DIGEST_LENGTH));
        if (m_keyBytes > 16)
            key.resize(std::min<std::size_t>(m_keyBytes, SHA_DIGEST_LENGTH));
        return key;
    }

private:
    std::size_t m_keyBytes;
    std::array<std::uint8_t, SHA_DIGEST_LENGTH> m_h0{};
};

// Works in place and sets the key up afresh on each call, so the keystream starts again at its
// first byte. Data that must share one run has to be passed in one call.
void rc4(const std::vector<std::uint8_t>& key, std::uint8_t* data, std::size_t size)
{
    RC4_KEY state;
    RC4_set_key(&state, static_cast<int>(key.size()), key.data());
    RC4(&state, size, data, data);
}

// The verifier and its hash, decrypted in one run with block 0's key, must agree.
bool verifierFits(const BlockKeys& keys, const std::uint8_t* verifier, const std::uint8_t* hash, std::size_t hashSize,
                  bool sha1)
{
    // The two parts are joined because the hash continues the keystream where the verifier stops:
    // its first byte takes keystream byte 16. `hashSize` must not exceed the digest's length, 16
    // for MD5 and 20 for SHA-1.
    std::vector<std::uint8_t> both(verifier, verifier + 16);
    both.insert(both.end(), hash, hash + hashSize);
    rc4(keys.keyFor(0), both.data(), both.size());
    std::uint8_t digest[SHA_DIGEST_LENGTH];
    if (sha1)
        SHA1(both.data(), 16, digest);
    else
        MD5(both.data(), 16, digest);
    return std::memcmp(digest, both.data() + 16, hashSize) == 0;
}

// `ranges` hold positions in the whole stream, and the keystream is indexed by position too.
// Headers and plain records therefore use up keystream although their bytes stay as they are.
void decryptRc4(std::vector<std::uint8_t>& out, const std::vector<std::pair<std::size_t, std::size_t>>& ranges,
                const BlockKeys& keys)
{
    std::vector<std::uint8_t> keystream(Rc4BlockSize);
    // No real block has this number, so the first range makes its keystream. Later ranges in the
    // same block reuse it.
    std::size_t currentBlock = SIZE_MAX;
    for (const auto& range : ranges) {
        for (std::size_t pos = range.first; pos < range.second;) {
            const std::size_t block = pos / Rc4BlockSize;
            if (block != currentBlock) {
                // RC4 XORs its keystream onto the data, so zeros come out as the bare keystream.
                // Without this, the previous block's bytes would be mixed in.
                std::fill(keystream.begin(), keystream.end(), 0);
                rc4(keys.keyFor(static_cast<std::uint32_t>(block)), keystream.data(), keystream.size());
                currentBlock = block;
            }
            // A range may cross blocks. [1000, 1100) takes bytes 1000 to 1023 of block 0's
            // keystream, then bytes 0 to 75 of block 1's.
            const std::size_t end = std::min(range.second, (block + 1) * Rc4BlockSize);
            for (; pos < end; ++pos)
                out[pos] ^= keystream[pos % Rc4BlockSize];
        }
    }
}

// ---- XOR obfuscation (method 1) ----

constexpr std::uint16_t XorInitialCode[15] = {0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C, 0x0E10, 0xF1CE, 0x313E,
                                              0x1872, 0xE139, 0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3};
// Seven entries for each of 15 characters. xorKeyOf reads from the end, so the last character uses
// the last seven whatever the password's length.
constexpr std::uint16_t XorMatrix[105]
    = {0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09, 0x7B61, 0xF6C2, 0xFDA5, 0xEB6B, 0xC6F7, 0x9DCF, 0x2BBF,
       0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0, 0x0375, 0x06EA, 0x0DD4, 0x1BA8, 0x3750, 0x6EA0, 0xDD40,
       0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D, 0xAA7A, 0x44D5, 0x6F45, 0xDE8A, 0xAD35, 0x4A4B, 0x9496, 0x390D, 0x721A,
       0xEB23, 0xC667, 0x9CEF, 0x29FF, 0x53FE, 0xA7FC, 0x5FD9, 0x47D3, 0x8FA6, 0x0F6D, 0x1EDA, 0x3DB4, 0x7B68, 0xF6D0,
       0xB861, 0x60E3, 0xC1C6, 0x93AD, 0x377B, 0x6EF6, 0xDDEC, 0x45A0, 0x8B40, 0x06A1, 0x0D42, 0x1A84, 0x3508, 0x6A10,
       0xAA51, 0x4483, 0x8906, 0x022D, 0x045A, 0x08B4, 0x1168, 0x76B4, 0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C,
       0x3730, 0x6E60, 0xDCC0, 0xA9A1, 0x4363, 0x86C6, 0x1DAD, 0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373, 0x06E6, 0x0DCC,
       0x1021, 0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4};
constexpr std::uint8_t XorPad[15]
    = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80, 0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};

// XOR obfuscation works on one byte per character, at most 15: of each UTF-16 unit its low
// byte, or its high byte where the low one is zero, as the format defines it. So a Chinese
// password is taken the way the format says, not in the GBK bytes of the machine's code page.
std::string xorPasswordBytes(std::string_view password)
{
    // U+4E2D gives 2D, and U+4E00, whose low byte is zero, gives 4E. The limit of 15 is not
    // applied here; decryptStream refuses a longer result.
    std::string out;
    for (char16_t c : utf8ToUtf16Lenient(password)) {
        const auto low = static_cast<char>(c & 0xFF);
        out.push_back(low != 0 ? low : static_cast<char>(c >> 8));
    }
    return out;
}

// Needs 1 to 15 bytes, because the length picks the initial code.
std::uint16_t xorKeyOf(std::string_view password)
{
    std::uint16_t key = XorInitialCode[password.size() - 1];
    int element = 104;
    for (std::size_t i = password.size(); i-- > 0;) {
        std::uint8_t c = static_cast<std::uint8_t>(password[i]);
        // Tests bits 6 to 0 of each character; the top bit has no effect. `element` moves on for
        // clear bits too: the password "a" (0x61) starts from XorInitialCode[0] and mixes in
        // entries 104, 103 and 98.
        for (int bit = 0; bit < 7; ++bit, --element) {
            if (c & 0x40)
                key ^= XorMatrix[element];
            c = static_cast<std::uint8_t>(c << 1);
        }
    }
    return key;
}

// The length byte stands in front of the characters, and the loop runs backwards, so it is mixed
// in last. For "a" the value goes 0x0061, then 0x00C3, and the final XOR gives 0xCE88.
std::uint16_t xorVerifierOf(std::string_view password)
{
    std::uint16_t verifier = 0;
    std::vector<std::uint8_t> bytes;
    bytes.push_back(static_cast<std::uint8_t>(password.size()));
    bytes.insert(bytes.end(), password.begin(), password.end());
    for (std::size_t i = bytes.size(); i-- > 0;) {
        const std::uint16_t high = (verifier & 0x4000) ? 1 : 0;
        // A left rotation within 15 bits: bit 14 comes back as bit 0, so 0x4001 becomes 0x0003
        // before the byte is mixed in.
        verifier = static_cast<std::uint16_t>((((verifier << 1) & 0x7FFF) | high) ^ bytes[i]);
    }
    return static_cast<std::uint16_t>(verifier ^ 0xCE4B);
}

std::uint8_t rotateRight(std::uint8_t v, int n) { return static_cast<std::uint8_t>((v >> n) | (v << (8 - n))); }

// Fills all 16 slots, the password first and XorPad after it. Odd slots are mixed with the key's
// high byte, even ones with its low byte. The password must have 1 to 15 bytes, or the slots and
// pad indexes go out of range.
std::array<std::uint8_t, 16> xorArrayOf(std::string_view password)
{
    const std::uint16_t key = xorKeyOf(password);
    const std::uint8_t high = static_cast<std::uint8_t>(key >> 8), low = static_cast<std::uint8_t>(key);
    auto xorRor = [](std::uint8_t a, std::uint8_t b) { return rotateRight(static_cast<std::uint8_t>(a ^ b), 1); };
    std::array<std::uint8_t, 16> out{};
    int index = static_cast<int>(password.size());
    auto pw = [&](int i) { return static_cast<std::uint8_t>(password[static_cast<std::size_t>(i)]); };
    // An odd length would break the pairs below, so its last character is paired with XorPad[0].
    // With three bytes, slot 3 takes the pad, slot 2 the last character, and slots 1 and 0 the
    // others.
    if (index % 2 == 1) {
        out[static_cast<std::size_t>(index)] = xorRor(XorPad[0], high);
        --index;
        out[static_cast<std::size_t>(index)] = xorRor(pw(static_cast<int>(password.size()) - 1), low);
    }
    while (index > 0) {
        --index;
        out[static_cast<std::size_t>(index)] = xorRor(pw(index), high);
        --index;
        out[static_cast<std::size_t>(index)] = xorRor(pw(index), low);
    }
    index = 15;
    int pad = 15 - static_cast<int>(password.size());
    // Fills down from slot 15 to the first free one. Three bytes use XorPad[12] to XorPad[1] for
    // slots 15 to 4, as entry 0 is already placed; four bytes use XorPad[11] to XorPad[0] for the
    // same slots.
    while (pad > 0) {
        out[static_cast<std::size_t>(index)] = xorRor(XorPad[pad], high);
        --index;
        --pad;
        out[static_cast<std::size_t>(index)] = xorRor(XorPad[pad], low);
        --index;
        --pad;
    }
    return out;
}

// `out` must already hold a copy of the stream: the cursor walks the original while the bytes
// change at the same offsets in the copy.
void decryptXor(std::vector<std::uint8_t>& out, const std::uint8_t* stream, std::size_t size,
                std::size_t filePassOffset, std::string_view password)
{
    const std::array<std::uint8_t, 16> xorArray = xorArrayOf(password);
    RecordCursor cursor(stream, size, filePassOffset);
    Record r;
    cursor.next(r);
    while (cursor.next(r)) {
        if (neverEncrypted(r.type))
            continue;
        const std::size_t dataStart = r.offset + 4;
        // The starting slot comes from where the record's data ends, not where it begins. For a
        // record at 100 with 10 data bytes it is (104 + 10) & 15 = 2.
        std::size_t index = (dataStart + r.size) & 15;
        std::size_t from = r.type == BoundSheet ? std::min<std::size_t>(4, r.size) : 0;
        // The plain sheet position still counts: a BOUNDSHEET in that example starts at slot 6.
        index = (index + from) & 15;
        for (std::size_t k = from; k < r.size; ++k) {
            // The XOR has to come before the rotation; in the other order the key byte would meet
            // the wrong bits.
            out[dataStart + k] = rotateRight(static_cast<std::uint8_t>(out[dataStart + k] ^ xorArray[index]), 5);
            index = (index + 1) & 15;
        }
    }
}

} // namespace

// The result borrows its data pointer from the record, so the stream must outlive it. The first
// record is passed over whatever its type.
FilePass filePassOf(const std::uint8_t* stream, std::size_t size)
{
    FilePass out;
    RecordCursor cursor(stream, size);
    Record r;
    bool first = true;
    while (cursor.next(r)) {
        if (first) {
            first = false;
            continue;
        }
        if (r.type == biff::FilePass) {
            out.present = true;
            out.recordOffset = r.offset;
            out.data = r.data;
            out.size = r.size;
            return out;
        }
        if (r.type == Eof || r.type == BoundSheet || r.type == Sst)
            break; // past where a FILEPASS stands
    }
    return out;
}

// `out` is assigned once the password has been accepted and is left alone otherwise. A stream
// without a FILEPASS record also gives UnknownMethod.
Decryption decryptStream(const std::uint8_t* stream, std::size_t size, int biff, std::string_view password,
                         std::vector<std::uint8_t>& out)
{
    const FilePass fp = filePassOf(stream, size);
    if (!fp.present)
        return Decryption::UnknownMethod;
    const std::uint8_t* d = fp.data;
    // BIFF5 knows only XOR obfuscation, without a type field.
    const bool xorMethod = biff < 8 ? fp.size >= 4 : (fp.size >= 6 && le16(d) == 0);
    if (xorMethod) {
        const std::string bytes = xorPasswordBytes(password);
        // Has to come before the key is computed, since xorKeyOf and xorArrayOf depend on this
        // length.
        if (bytes.empty() || bytes.size() > 15)
            return Decryption::WrongPassword;
        // In BIFF8 the key and the verifier follow a two-byte type field; in BIFF5 they start the
        // record.
        const std::uint8_t* x = biff < 8 ? d : d + 2;
        if (le16(x) != xorKeyOf(bytes) || le16(x + 2) != xorVerifierOf(bytes))
            return Decryption::WrongPassword;
        out.assign(stream, stream + size);
        decryptXor(out, stream, size, fp.recordOffset, bytes);
        return Decryption::Done;
    }
    if (biff < 8 || fp.size < 6 || le16(d) != 1)
        return Decryption::UnknownMethod;
    // Counted in UTF-16 units, so a character outside the basic plane counts twice.
    const std::size_t passwordUnits = utf8ToUtf16Lenient(password).size();
    const bool passwordPossible = passwordUnits > 0 && passwordUnits <= MaxRc4Password;
    const std::uint16_t major = le16(d + 2);
    if (major == 1) {
        // Six bytes of type and version, then 16 each of salt, verifier and hash, at 6, 22 and 38.
        // The shape is checked before the password, so a short record is UnknownMethod even with
        // an empty password.
        if (fp.size < 6 + 48)
            return Decryption::UnknownMethod;
        if (!passwordPossible)
            return Decryption::WrongPassword;
        Rc4Md5Keys keys(password, d + 6);
        if (!verifierFits(keys, d + 22, d + 38, 16, false))
            return Decryption::WrongPassword;
        out.assign(stream, stream + size);
        decryptRc4(out, encryptedRanges(stream, size, fp.recordOffset), keys);
        return Decryption::Done;
    }
    if (major >= 2 && major <= 4) {
        // Flags, header size, then the header (flags, extra size, algorithm, hash algorithm,
        // key size, ...) and the verifier (salt size, salt, verifier, hash size, hash).
        if (fp.size < 14)
            return Decryption::UnknownMethod;
        const std::uint32_t headerSize = le32(d + 10);
        const std::size_t header = 14;
        // The header must reach past the key size at its offset 16, and the four bytes after it
        // must hold the salt size read below.
        if (headerSize < 32 || header + headerSize + 4 > fp.size)
            return Decryption::UnknownMethod;
        std::uint32_t keyBits = le32(d + header + 16);
        // A key size of zero stands for 40 bits.
        if (keyBits == 0)
            keyBits = 40;
        // Whole bytes only, because the key class divides by 8: 5 to 16 bytes.
        if (keyBits < 40 || keyBits > 128 || keyBits % 8 != 0)
            return Decryption::UnknownMethod;
        const std::size_t verifier = header + headerSize;
        const std::uint32_t saltSize = le32(d + verifier);
        // From `verifier` on: salt size at 0, salt at 4, verifier at 20, hash size at 36, hash at
        // 40, 60 bytes in all. With a 32-byte header it starts at 46, so the record needs 106
        // bytes.
        if (saltSize != 16 || verifier + 4 + 16 + 16 + 4 + 20 > fp.size)
            return Decryption::UnknownMethod;
        const std::uint32_t hashSize = le32(d + verifier + 36);
        // verifierFits compares this many bytes with a SHA-1 digest, which has exactly 20.
        if (hashSize != 20)
            return Decryption::UnknownMethod;
        if (!passwordPossible)
            return Decryption::WrongPassword;
        Rc4CryptoApiKeys keys(password, d + verifier + 4, saltSize, keyBits);
        if (!verifierFits(keys, d + verifier + 20, d + verifier + 40, 20, true))
            return Decryption::WrongPassword;
        out.assign(stream, stream + size);
        decryptRc4(out, encryptedRanges(stream, size, fp.recordOffset), keys);
        return Decryption::Done;
    }
    return Decryption::UnknownMethod;
}

// Decrypts the whole stream into a scratch buffer when the password fits, so it costs as much as
// opening it. False also covers a stream with no FILEPASS record and an unknown method.
bool canOpenWithDefaultPassword(const std::uint8_t* stream, std::size_t size, int biff)
{
    std::vector<std::uint8_t> scratch;
    return decryptStream(stream, size, biff, ExcelDefaultPassword, scratch) == Decryption::Done;
}

} // namespace workbook::detail
