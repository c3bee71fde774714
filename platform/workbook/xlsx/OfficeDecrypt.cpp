/*
 * Turns the description of an encrypted workbook and a password into the plain zip bytes. The
 * constructor picks the method by version number and leaves one of two parsed structures filled,
 * its sizes already checked; decrypt() relies on those checks and does not repeat them. There the
 * password is hashed into keys, a stored verifier tells whether it fits, and after that the
 * package is decrypted into `out`. Refusals go through fail() as Encrypted or Damaged, a wrong
 * password is a plain false, and a libcrypto call that reports failure becomes std::bad_alloc.
 */
#include "xlsx/OfficeDecrypt.h"

#include "core/EngineError.h"
#include "core/Utf.h"
#include "io/ByteIo.h"
#include "xlsx/XmlParts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

namespace workbook::xlsx {

using Kind = WorkbookError::Kind;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A whole number of AES blocks, so that only the last segment of a package can be shorter, and
// that one is still whole blocks.
constexpr std::size_t SegmentSize = 4096;
constexpr std::size_t AesBlock = 16;
// The format's own bound; a larger count would only keep the reader busy for minutes. The fuzz
// target's inputs stay far below it, so that one input cannot take its time limit.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr std::uint32_t MaxSpinCount = 200'000;
#else
constexpr std::uint32_t MaxSpinCount = 10'000'000;
#endif
// Excel takes passwords of up to 255 characters.
constexpr std::size_t MaxPasswordUnits = 255;

// The agile method's block keys, fixed by the format: each derives another key from the
// password's hash.
constexpr std::uint8_t VerifierInputBlock[8] = {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
// Unlocks the stored hash that the decrypted verifier input must match.
constexpr std::uint8_t VerifierValueBlock[8] = {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
// Unlocks the random key that the package itself is encrypted with.
constexpr std::uint8_t KeyValueBlock[8] = {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};
// Unlike the three above, this and the next go through ivFor() with the package's salt: they give
// IVs, and the key used with them is the package's own.
constexpr std::uint8_t HmacKeyBlock[8] = {0x5f, 0xb2, 0xad, 0x01, 0x0c, 0xb9, 0xe1, 0xf6};
constexpr std::uint8_t HmacValueBlock[8] = {0xa0, 0x67, 0x7f, 0x02, 0xb2, 0x2c, 0x84, 0x33};

constexpr const char* PasswordKeyEncryptor = "http://schemas.microsoft.com/office/2006/keyEncryptor/password";

// A view that owns nothing: the bytes must outlive the call it is passed to.
struct Span {
    const std::uint8_t* data;
    std::size_t size;
};
Span span(const Bytes& b) { return {b.data(), b.size()}; }

// One digest context reused for many hashes: the password is hashed up to millions of times.
class Hasher {
public:
    explicit Hasher(const EVP_MD* md)
        : m_md(md)
        , m_ctx(EVP_MD_CTX_new())
    {
        if (!m_ctx)
            throw std::bad_alloc();
    }
    ~Hasher() { EVP_MD_CTX_free(m_ctx); }
    // A copy would free the same context twice.
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    std::size_t size() const { return static_cast<std::size_t>(EVP_MD_size(m_md)); }
    // The digest of the parts, one after the other, into `out` (size() bytes; may be a part).
    void hash(std::initializer_list<Span> parts, std::uint8_t* out)
    {
        // Starts a new digest in the same context, so nothing of the previous hash carries over.
        EVP_DigestInit_ex(m_ctx, m_md, nullptr);
        for (const Span& p : parts)
            EVP_DigestUpdate(m_ctx, p.data, p.size);
        // The output is written only here, after every part has been read; that is what lets
        // passwordHash() hash a buffer into itself.
        EVP_DigestFinal_ex(m_ctx, out, nullptr);
    }
    Bytes hash(std::initializer_list<Span> parts)
    {
        Bytes out(size());
        hash(parts, out.data());
        return out;
    }

private:
    // Points to libcrypto's own static description and is not freed; the context below is owned.
    const EVP_MD* m_md;
    EVP_MD_CTX* m_ctx;
};

// The password as the bytes both methods hash: two per UTF-16 unit, low byte first, so U+20AC
// becomes AC 20. `fits` turns false for an empty password or one too long, and decrypt() then
// answers false without any hashing.
Bytes utf16LeOf(std::string_view utf8, bool& fits)
{
    const std::u16string units = utf8ToUtf16Lenient(utf8);
    // Counts UTF-16 units: a character outside the basic plane takes two of the 255.
    fits = !units.empty() && units.size() <= MaxPasswordUnits;
    Bytes out;
    out.reserve(units.size() * 2);
    for (char16_t c : units) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

// H(salt + password), then H(iteration + previous) `spinCount` times: both methods start so.
Bytes passwordHash(Hasher& h, const Bytes& salt, const Bytes& password, std::uint32_t spinCount)
{
    Bytes out = h.hash({span(salt), span(password)});
    std::uint8_t iteration[4];
    // The counter starts at 0 and goes before the previous digest, as four little-endian bytes.
    // Each round needs the result of the one before, so the rounds cannot be split up or
    // reordered.
    for (std::uint32_t i = 0; i < spinCount; ++i) {
        putLe32(iteration, i);
        h.hash({{iteration, 4}, span(out)}, out.data());
    }
    return out;
}

// Cut to `size`, or filled up to it with 0x36: how the format fits hashes to keys and IVs.
Bytes fitted(Bytes b, std::size_t size)
{
    // One call does both: a 20-byte SHA-1 digest wanted as a 32-byte key gains twelve bytes of
    // 0x36, while a 64-byte SHA-512 digest loses its last 32.
    b.resize(size, 0x36);
    return b;
}

// AES decryption without padding; `iv` empty for ECB. `size` is a multiple of the block.
void aesDecrypt(const Bytes& key, const Bytes& iv, const std::uint8_t* in, std::size_t size, std::uint8_t* out)
{
    const EVP_CIPHER* cipher = nullptr;
    // The key's length alone chooses the variant. The readers admit only 16, 24 and 32 bytes, so
    // the default case stands for 32.
    switch (key.size()) {
    case 16:
        cipher = iv.empty() ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
        break;
    case 24:
        cipher = iv.empty() ? EVP_aes_192_ecb() : EVP_aes_192_cbc();
        break;
    default:
        cipher = iv.empty() ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
        break;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        throw std::bad_alloc();
    int n = 0, last = 0;
    // Padding must be off: the format fills the last block in its own way, and libcrypto would
    // otherwise hold that block back and reject or shorten it.
    const bool ok = EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data()) == 1
        && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_DecryptUpdate(ctx, out, &n, in, static_cast<int>(size)) == 1
        && EVP_DecryptFinal_ex(ctx, out + n, &last) == 1;
    // Freed before the result is looked at, so that the throw below does not leak it.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw std::bad_alloc(); // with valid sizes, only a failed allocation inside libcrypto
}

Bytes aesDecrypt(const Bytes& key, const Bytes& iv, const Bytes& in)
{
    Bytes out(in.size());
    aesDecrypt(key, iv, in.data(), in.size(), out.data());
    return out;
}

// Constant time, as a comparison of secrets should be.
bool sameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t size)
{
    return CRYPTO_memcmp(a, b, size) == 0;
}

// Up to the next multiple of `block`: 17 becomes 32, while 16 and 0 stay as they are. The sum must
// not overflow, which packageSizeOf() sees to by comparing the raw size first.
std::size_t roundUp(std::uint64_t size, std::size_t block)
{
    return static_cast<std::size_t>((size + block - 1) / block * block);
}

// The declared size of the package, checked against what the stream holds.
std::uint64_t packageSizeOf(const std::uint8_t* package, std::size_t packageSize, const std::string& displayName)
{
    // The stream begins with the plain size as eight little-endian bytes; the encrypted blocks
    // follow.
    if (packageSize < 8)
        fail(Kind::Damaged, displayName, "its encrypted package is cut short");
    const std::uint64_t declared = le64(package);
    // The order matters: once the first test has passed, `declared` is no larger than the stream
    // and rounding it up cannot wrap. A declared size of 100 needs 112 bytes after the length, so
    // a stream of at least 120.
    if (declared > packageSize - 8 || roundUp(declared, AesBlock) > packageSize - 8)
        fail(Kind::Damaged, displayName, "its encrypted package is cut short");
    return declared;
}

// Gathers six bits per character and emits a byte whenever eight are there. White space is
// skipped, and missing padding is accepted. "TQ==" gives 19 and 16, twelve bits in all: the upper
// eight are 0x4D, and the four left over are dropped. Empty text succeeds with no bytes, so
// callers check the length themselves.
bool base64Decode(std::string_view text, Bytes& out)
{
    out.clear();
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (char ch : text) {
        int v;
        if (ch >= 'A' && ch <= 'Z')
            v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            v = ch - '0' + 52;
        else if (ch == '+')
            v = 62;
        else if (ch == '/')
            v = 63;
        else if (ch == '=') {
            ++padding;
            continue;
        } else if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n')
            continue;
        else
            return false;
        if (padding)
            return false; // data after the padding
        // Bits already emitted stay in `acc` and are shifted out at the top in time; the cast to a
        // byte below hides them until then.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return padding <= 2;
}

// The names are matched exactly, case included; nullptr makes readParams() refuse the file as
// Encrypted.
const EVP_MD* digestNamed(std::string_view name)
{
    if (name == "SHA1" || name == "SHA-1")
        return EVP_sha1();
    if (name == "SHA256")
        return EVP_sha256();
    if (name == "SHA384")
        return EVP_sha384();
    if (name == "SHA512")
        return EVP_sha512();
    if (name == "MD5")
        return EVP_md5();
    return nullptr;
}

} // namespace

// A cipher and hash as the agile description gives them, for the package (keyData) and for
// the password's key.
struct CipherParams {
    const EVP_MD* hash = nullptr;
    // Equal to the digest size of `hash` once readParams() has returned, so it can serve as a
    // length for reading digests.
    std::size_t hashSize = 0;
    std::size_t blockSize = 0;
    std::size_t keyBytes = 0;
    // Never empty after readParams(). The password's salt is hashed before the password and is
    // also the IV of its three values; the package's salt is hashed into an IV for each segment.
    Bytes salt;
};

// Filled by AgileReader and only read by decrypt(). `data` and `key` are separate because the
// package and the password's key may name different hashes and key sizes.
struct PackageEncryption::Agile {
    CipherParams data;
    CipherParams key;
    std::uint32_t spinCount = 0;
    // Still encrypted, each under its own key derived from the password, and each a whole number
    // of blocks.
    Bytes verifierInput, verifierValue, keyValue;
    bool integrity = false;
    // Encrypted under the package's key, not the password's; of use only when `integrity` is set.
    Bytes hmacKey, hmacValue;
};

struct PackageEncryption::Standard {
    std::size_t keyBytes = 16;
    Bytes salt;
    Bytes verifier;     // 16 bytes, encrypted
    Bytes verifierHash; // 32 bytes, encrypted: SHA-1 of the verifier, padded to AES blocks
};

namespace {

// The agile description: <keyData>, <dataIntegrity> and the password's <keyEncryptor>.
class AgileReader : public xml::Handler {
public:
    // Keeps references to both arguments, so they must outlive the reader.
    AgileReader(PackageEncryption::Agile& out, const std::string& displayName)
        : m_out(out)
        , m_displayName(displayName)
    {
    }

    void start(xml::Parser&, std::string_view name, const xml::Attributes& a) override
    {
        if (name == "keyData") {
            readParams(a, m_out.data);
            m_keyData = true;
        } else if (name == "dataIntegrity") {
            m_out.integrity = true;
            m_out.hmacKey = binary(a, "encryptedHmacKey");
            m_out.hmacValue = binary(a, "encryptedHmacValue");
        } else if (name == "keyEncryptor") {
            const char* uri = a.get("uri");
            // A missing uri counts as another kind of key. The flag holds until the element ends,
            // so an <encryptedKey> is taken only inside the password's encryptor, and only the
            // first one.
            m_inPassword = uri && std::strcmp(uri, PasswordKeyEncryptor) == 0;
            m_otherKey |= !m_inPassword;
        } else if (name == "encryptedKey" && m_inPassword && !m_passwordKey) {
            readParams(a, m_out.key);
            // number() lets through up to 999,999,999, so the bound has to be applied here, before
            // decrypt() would run that many rounds.
            m_out.spinCount = number(a, "spinCount");
            if (m_out.spinCount > MaxSpinCount)
                broken("its password is hashed more often than the format allows");
            m_out.verifierInput = binary(a, "encryptedVerifierHashInput");
            m_out.verifierValue = binary(a, "encryptedVerifierHashValue");
            m_out.keyValue = binary(a, "encryptedKeyValue");
            // Decryption runs without padding and therefore takes whole blocks only.
            for (const Bytes* b : {&m_out.verifierInput, &m_out.verifierValue, &m_out.keyValue})
                if (b->empty() || b->size() % m_out.key.blockSize != 0)
                    broken("a value of its password key is not whole cipher blocks");
            // decrypt() compares hashSize bytes and cuts the key to keyBytes, so both must be
            // there. If <keyData> has not come yet, its keyBytes is still 0 and this test passes;
            // check() repeats it.
            if (m_out.verifierValue.size() < m_out.key.hashSize || m_out.keyValue.size() < m_out.data.keyBytes)
                broken("a value of its password key is too short");
            m_passwordKey = true;
        }
    }
    void end(xml::Parser&, std::string_view name) override
    {
        if (name == "keyEncryptor")
            m_inPassword = false;
    }

    // After the parse: everything there that the decryption needs.
    void check()
    {
        if (!m_keyData)
            broken("it does not describe the package's key");
        if (!m_passwordKey) {
            // Another encryptor was seen but no password's: the file is intact and merely cannot
            // be opened this way, hence Encrypted rather than Damaged.
            if (m_otherKey)
                fail(Kind::Encrypted, m_displayName, "it opens with a certificate, not with a password");
            broken("it has no password key");
        }
        if (m_out.keyValue.size() < m_out.data.keyBytes)
            broken("its package key is too short");
        // Tested after the parse because the sizes come from <keyData>, which may follow
        // <dataIntegrity>.
        if (m_out.integrity) {
            for (const Bytes* b : {&m_out.hmacKey, &m_out.hmacValue})
                if (b->size() < m_out.data.hashSize || b->size() % m_out.data.blockSize != 0)
                    broken("its integrity check is cut short");
        }
    }

private:
    [[noreturn]] void broken(const std::string& what)
    {
        fail(Kind::Damaged, m_displayName, "the description of its encryption is broken (" + what + ")");
    }

    // Digits only, so no sign or blank gets through, and at most nine of them: 999,999,999 fits 32
    // bits and std::stoul cannot overflow.
    std::uint32_t number(const xml::Attributes& a, const char* name)
    {
        const char* v = a.get(name);
        if (!v || !*v || std::strlen(v) > 9 || std::strspn(v, "0123456789") != std::strlen(v))
            broken(std::string("no number in ") + name);
        return static_cast<std::uint32_t>(std::stoul(v));
    }

    Bytes binary(const xml::Attributes& a, const char* name)
    {
        const char* v = a.get(name);
        Bytes out;
        if (!v || !base64Decode(v, out))
            broken(std::string("no value in ") + name);
        return out;
    }

    // Algorithms are looked at before sizes: one that is unknown here gives Encrypted, while
    // numbers that contradict a known one give Damaged.
    void readParams(const xml::Attributes& a, CipherParams& p)
    {
        const char* cipher = a.get("cipherAlgorithm");
        const char* chaining = a.get("cipherChaining");
        const char* hash = a.get("hashAlgorithm");
        if (!cipher || !chaining || !hash)
            broken("a cipher or hash is not named");
        if (std::strcmp(cipher, "AES") != 0)
            fail(Kind::Encrypted, m_displayName,
                 std::string("it is encrypted with ") + cipher + ", which this program does not decrypt");
        if (std::strcmp(chaining, "ChainingModeCBC") != 0)
            fail(Kind::Encrypted, m_displayName,
                 std::string("it is encrypted in the mode ") + chaining + ", which this program does not decrypt");
        p.hash = digestNamed(hash);
        if (!p.hash)
            fail(Kind::Encrypted, m_displayName,
                 std::string("its password is hashed with ") + hash + ", which this program does not know");
        p.hashSize = number(a, "hashSize");
        p.blockSize = number(a, "blockSize");
        const std::uint32_t keyBits = number(a, "keyBits");
        const std::uint32_t saltSize = number(a, "saltSize");
        p.salt = binary(a, "saltValue");
        // Later steps use this size as a length when reading digests, so it has to be the hash's
        // real one.
        if (p.hashSize != static_cast<std::size_t>(EVP_MD_size(p.hash)))
            broken("a hash size does not match its hash");
        if (p.blockSize != AesBlock)
            broken("a block size does not match AES");
        if (keyBits != 128 && keyBits != 192 && keyBits != 256)
            broken("a key size does not match AES");
        p.keyBytes = keyBits / 8;
        if (p.salt.empty() || p.salt.size() != saltSize)
            broken("a salt does not match its size");
    }

    PackageEncryption::Agile& m_out;
    const std::string& m_displayName;
    bool m_keyData = false;
    bool m_passwordKey = false;
    bool m_inPassword = false;
    bool m_otherKey = false;
};

// The standard description: flags, a binary header and the verifier.
void readStandard(const std::uint8_t* info, std::size_t size, PackageEncryption::Standard& out,
                  const std::string& displayName)
{
    auto broken = [&] { fail(Kind::Damaged, displayName, "the description of its encryption is cut short or broken"); };
    constexpr std::uint32_t CryptoApi = 0x04, External = 0x10, Aes = 0x20;
    // Version, flags and header size, four bytes each, come before the header.
    if (size < 12)
        broken();
    const std::uint32_t flags = le32(info + 4);
    const std::uint32_t headerSize = le32(info + 8);
    if (flags & External)
        fail(Kind::Encrypted, displayName, "it is encrypted by an extension of another maker");
    if (!(flags & CryptoApi) || !(flags & Aes))
        fail(Kind::Encrypted, displayName, "it is encrypted with a cipher other than AES");
    // The first test covers the fixed fields read below; the second cannot wrap, since `size` is
    // at least 12 here.
    if (headerSize < 32 || headerSize > size - 12)
        broken();
    const std::uint8_t* header = info + 12;
    std::uint32_t algorithm = le32(header + 8);
    const std::uint32_t hash = le32(header + 12);
    const std::uint32_t keyBits = le32(header + 16);
    // Zero leaves the choice open and is taken as AES with a 128-bit key; a zero hash likewise
    // passes as SHA-1.
    if (algorithm == 0)
        algorithm = 0x660E;
    if (hash != 0 && hash != 0x8004)
        fail(Kind::Encrypted, displayName, "its password is hashed with something other than SHA-1");
    switch (algorithm) {
    case 0x660E:
        out.keyBytes = 16;
        break;
    case 0x660F:
        out.keyBytes = 24;
        break;
    case 0x6610:
        out.keyBytes = 32;
        break;
    default:
        fail(Kind::Encrypted, displayName, "it is encrypted with a cipher other than AES");
    }
    if (keyBits != 0 && keyBits != out.keyBytes * 8)
        broken();
    const std::size_t v = 12 + headerSize;
    // The verifier part takes 72 bytes: salt size, 16 of salt, 16 of verifier, hash size, 32 of
    // encrypted hash. The second size lies at 4 + 16 + 16 = 36 and must be 20, the length of a
    // SHA-1 digest, although 32 bytes are stored.
    if (size - v < 4 + 16 + 16 + 4 + 32 || le32(info + v) != 16 || le32(info + v + 36) != 20)
        broken();
    out.salt.assign(info + v + 4, info + v + 20);
    out.verifier.assign(info + v + 20, info + v + 36);
    out.verifierHash.assign(info + v + 40, info + v + 72);
}

} // namespace

// Once it returns, exactly one of m_agile and m_standard is set; method() and decrypt() build on
// that.
PackageEncryption::PackageEncryption(const std::uint8_t* info, std::size_t infoSize, const std::string& displayName)
    : m_displayName(displayName)
{
    if (infoSize < 8)
        fail(Kind::Damaged, displayName, "the description of its encryption is cut short");
    const std::uint16_t major = le16(info), minor = le16(info + 2);
    if (major == 4 && minor == 4) {
        m_agile = std::make_unique<Agile>();
        AgileReader reader(*m_agile, displayName);
        xml::Parser parser(reader, displayName, "EncryptionInfo");
        parser.feed(reinterpret_cast<const char*>(info + 8), infoSize - 8, true);
        // Only after the whole document, as the elements may come in any order.
        reader.check();
    } else if (minor == 2 && major >= 2 && major <= 4) {
        m_standard = std::make_unique<Standard>();
        readStandard(info, infoSize, *m_standard, displayName);
    } else if (minor == 3 && (major == 3 || major == 4)) {
        fail(Kind::Encrypted, displayName, "it is encrypted by an extension of another maker");
    } else {
        fail(Kind::Encrypted, displayName,
             "its encryption (version " + std::to_string(major) + "." + std::to_string(minor)
                 + ") is of a kind this program does not know");
    }
}

// Defined here because deleting through the unique_ptrs needs Agile and Standard complete, and the
// header only declares them.
PackageEncryption::~PackageEncryption() = default;

const char* PackageEncryption::method() const { return m_agile ? "agile" : "standard"; }

// Leaves `out` untouched until the password has fitted and any integrity check has passed. Nothing
// in the object changes, so it can be called again with another password.
bool PackageEncryption::decrypt(std::string_view password, const std::uint8_t* package, std::size_t packageSize,
                                std::vector<std::uint8_t>& out) const
{
    bool possible = false;
    const Bytes pw = utf16LeOf(password, possible);
    if (!possible)
        return false;
    const std::uint64_t declared = packageSizeOf(package, packageSize, m_displayName);
    const std::uint8_t* body = package + 8;

    if (m_standard) {
        const Standard& s = *m_standard;
        Hasher sha1(EVP_sha1());
        const Bytes h = passwordHash(sha1, s.salt, pw, 50'000);
        const std::uint8_t block0[4] = {0, 0, 0, 0};
        // The block number goes after the hash here, not before it as in the rounds. It is always
        // 0, as one key serves the whole package.
        const Bytes final = sha1.hash({span(h), {block0, 4}});
        // The key: SHA-1 of the hash over 64 bytes of 0x36, then over 64 of 0x5C, as far as needed.
        std::uint8_t inner[64], outer[64];
        std::memset(inner, 0x36, sizeof inner);
        std::memset(outer, 0x5C, sizeof outer);
        // Only the first 20 of the 64 bytes change; the rest keep their fill.
        for (std::size_t i = 0; i < final.size(); ++i) {
            inner[i] ^= final[i];
            outer[i] ^= final[i];
        }
        Bytes key = sha1.hash({{inner, 64}});
        const Bytes second = sha1.hash({{outer, 64}});
        // Two digests make 40 bytes, enough for every key size: 16 bytes come from the first
        // alone, 24 take four from the second.
        key.insert(key.end(), second.begin(), second.end());
        key.resize(s.keyBytes);
        // These buffers give away the key; a plain memset before they go out of scope could be
        // optimised away.
        OPENSSL_cleanse(inner, sizeof inner);
        OPENSSL_cleanse(outer, sizeof outer);

        const Bytes verifier = aesDecrypt(key, {}, s.verifier);
        const Bytes verifierHash = aesDecrypt(key, {}, s.verifierHash);
        // Of the 32 decrypted bytes only the digest's 20 count; the other twelve are filler.
        if (!sameBytes(sha1.hash({span(verifier)}).data(), verifierHash.data(), 20))
            return false;
        // Decryption needs room for whole blocks, and the filler is cut off afterwards: 100
        // declared bytes are decrypted as 112 and then shortened.
        out.resize(roundUp(declared, AesBlock));
        aesDecrypt(key, {}, body, out.size(), out.data());
        out.resize(static_cast<std::size_t>(declared));
        return true;
    }

    const Agile& a = *m_agile;
    Hasher keyHash(a.key.hash);
    const Bytes h = passwordHash(keyHash, a.key.salt, pw, a.spinCount);
    // Hash of the password hash and a block key, fitted to the key size; the rounds run once, and
    // the three keys differ only by this last step.
    auto keyFor = [&](const std::uint8_t* block) {
        return fitted(keyHash.hash({span(h), {block, 8}}), a.key.keyBytes);
    };
    const Bytes iv = fitted(a.key.salt, a.key.blockSize);
    const Bytes input = aesDecrypt(keyFor(VerifierInputBlock), iv, a.verifierInput);
    // The verifier input is as long as the salt, and anything beyond that fills its last block, so
    // it must stay out of the hash.
    const Bytes inputHash = keyHash.hash({{input.data(), std::min(input.size(), a.key.salt.size())}});
    const Bytes value = aesDecrypt(keyFor(VerifierValueBlock), iv, a.verifierValue);
    if (!sameBytes(inputHash.data(), value.data(), a.key.hashSize))
        return false;
    Bytes secretKey = aesDecrypt(keyFor(KeyValueBlock), iv, a.keyValue);
    // Drops the block filler: a 24-byte key is stored in 32 bytes.
    secretKey.resize(a.data.keyBytes);

    Hasher dataHash(a.data.hash);
    // Each block gets its own IV from the package's salt. The shortest digest, MD5, already has 16
    // bytes, so this only ever cuts.
    auto ivFor = [&](Span block) { return fitted(dataHash.hash({span(a.data.salt), block}), a.data.blockSize); };
    if (a.integrity) {
        // The HMAC over the whole stream as stored, before anything of it is trusted.
        Bytes hmacKey = aesDecrypt(secretKey, ivFor({HmacKeyBlock, 8}), a.hmacKey);
        hmacKey.resize(a.data.hashSize);
        const Bytes expected = aesDecrypt(secretKey, ivFor({HmacValueBlock, 8}), a.hmacValue);
        std::uint8_t actual[EVP_MAX_MD_SIZE];
        unsigned actualSize = 0;
        // Covers the stream from its first byte, the eight of the declared size included, so
        // `package` and not `body` is passed.
        if (!HMAC(a.data.hash, hmacKey.data(), static_cast<int>(hmacKey.size()), package, packageSize, actual,
                  &actualSize))
            throw std::bad_alloc();
        // The verifier has already matched, so a difference here means changed content and not a
        // wrong password: it throws instead of returning false.
        if (actualSize != a.data.hashSize || !sameBytes(actual, expected.data(), a.data.hashSize))
            fail(Kind::Damaged, m_displayName,
                 "its encrypted content fails its integrity check (it was changed after it was encrypted)");
    }
    out.resize(roundUp(declared, AesBlock));
    std::uint8_t index[4];
    // CBC starts afresh in every segment, with an IV from the segment's number. For 10,000 bytes
    // the segments hold 4096, 4096 and 1808, numbered 0 to 2.
    for (std::size_t offset = 0, segment = 0; offset < out.size(); offset += SegmentSize, ++segment) {
        putLe32(index, static_cast<std::uint32_t>(segment));
        const std::size_t n = std::min(SegmentSize, out.size() - offset);
        aesDecrypt(secretKey, ivFor({index, 4}), body + offset, n, out.data() + offset);
    }
    out.resize(static_cast<std::size_t>(declared));
    return true;
}

} // namespace workbook::xlsx
