// Workbooks protected with a password, read with it.
//  - Every protected fixture (.xls: RC4, RC4 CryptoAPI; .xlsx: agile and standard encryption,
//    from three independent writers, with ASCII and Chinese passwords) reads exactly as its
//    unprotected copy, and that copy holds what was put in, as ssconvert reads it too.
//  - No password asks for one, a wrong one says so; Excel's default password needs none.
//  - A changed, cut or foreign encrypted .xlsx is told apart from a wrong password.
//  - The agile method's other hashes and key sizes, which no writer here makes, decrypt from
//    packages this test encrypts by the format's own steps.

#include "Ssconvert.h"
#include "TestPaths.h"

#include "cfb/CompoundFile.h"
#include "workbook/Workbook.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace workbook;
using Kind = WorkbookError::Kind;
using Bytes = std::vector<std::uint8_t>;

namespace {

// fixturePath throws for a missing fixture. A file that can't be opened marks the test failed and
// gives empty bytes, as ASSERT can't be used in a function that returns a value.
Bytes bytesOf(const QString& fixture)
{
    QFile f(testsupport::fixturePath(fixture));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << fixture.toStdString();
    const QByteArray b = f.readAll();
    return Bytes(b.begin(), b.end());
}

// Every sheet as "name: (row,col)=text ..." for comparing two readings.
std::string dump(const Workbook& book)
{
    // Sheets and cells are written in the order the reader stored them, so a different order
    // counts as a difference too. Only names, the hidden flag, positions and displayed text are
    // compared.
    std::string out;
    for (const Sheet& s : book.sheets) {
        out += s.name + (s.hidden ? " (hidden):" : ":");
        for (const Cell& c : s.cells)
            out += " (" + std::to_string(c.row) + "," + std::to_string(c.col) + ")=" + book.text(c);
        out += "\n";
    }
    return out;
}

// The kind of the failure of `read`, and that its message names `file`; Unsupported when it
// did not fail.
template <class Read> Kind failureOf(Read read, const std::string& file, std::string* message = nullptr)
{
    try {
        read();
    } catch (const WorkbookError& e) {
        // Checked here so that each expected failure in these tests must also tell the user which
        // file it concerns.
        EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        if (message)
            *message = e.what();
        return e.kind();
    }
    // The test is already marked failed at this point, so the returned kind can't make an opened
    // file pass. Exceptions of other types are not caught and fail the test through gtest.
    ADD_FAILURE() << "opened";
    return Kind::Unsupported;
}

} // namespace

TEST(ProtectedWorkbooks, OpenWithTheirPasswordAndReadAsTheirUnprotectedCopy)
{
    const struct {
        const char* file;
        const char* password; // empty: Excel's default password, asked for nothing
        const char* plain;
    } cases[] = {
        {"xlsx/made__xlsx-populate_agile.xlsx", "Pa55word!", "xlsx/made__plain.xlsx"},
        {"xlsx/made__xlsx-populate_agile_chinese_password.xlsx", "工资表密码", "xlsx/made__plain.xlsx"},
        {"xlsx/made__xlsx-populate_agile_default_password.xlsx", "", "xlsx/made__plain.xlsx"},
        {"xlsx/made__officecrypto_agile.xlsx", "Pa55word!", "xlsx/made__plain.xlsx"},
        {"xlsx/made__officecrypto_standard.xlsx", "Pa55word!", "xlsx/made__plain.xlsx"},
        {"xlsx/made__libreoffice_standard_chinese_password.xlsx", "工资表密码", "xlsx/made__plain.xlsx"},
        {"xls/made__libreoffice_rc4_chinese_password.xls", "工资表密码", "xls/made__libreoffice_plain.xls"},
        // The same workbook saved by Excel with Excel's default password (RC4), and with two
        // passwords of its own: RC4 CryptoAPI, and RC4 with letters whose case counts.
        {"xls/parseexcel__t__excel_files__pers-encrypted-RC4-pass-11.xls", "11",
         "xls/parseexcel__t__excel_files__pers-protected.xls"},
        {"xls/parseexcel__t__excel_files__pers-encrypted-def-pass-QwErTyUiOp.xls", "QwErTyUiOp",
         "xls/parseexcel__t__excel_files__pers-protected.xls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes file = bytesOf(QString::fromUtf8(c.file));
        const std::string expected = dump(readWorkbook(bytesOf(QString::fromUtf8(c.plain)), c.plain));
        // Two empty readings would compare equal, so the unprotected copy must first show a value
        // in its top left cell.
        ASSERT_NE(expected.find("(0,0)="), std::string::npos) << expected;
        EXPECT_EQ(dump(readWorkbook(file, c.file, c.password)), expected);
        // A file under the default password opens whatever password is given, so the checks for a
        // missing and a wrong password don't apply to it.
        if (!*c.password) {
            EXPECT_EQ(dump(readWorkbook(file, c.file, "any other")), expected);
            continue;
        }
        EXPECT_EQ(failureOf([&] { readWorkbook(file, c.file); }, c.file), Kind::PasswordNeeded);
        const std::string password = c.password;
        // Near misses: one character too many, and one byte too few, which for the Chinese
        // password cuts its last character in the middle of its UTF-8 bytes. 工资表 is the beginning
        // of that same password, and VelvetSweatshop is Excel's default, which must not open a
        // file that has a password of its own.
        for (const std::string& wrong : {password + " ", password.substr(0, password.size() - 1), std::string("工资表"),
                                         std::string("VelvetSweatshop")}) {
            SCOPED_TRACE(wrong);
            EXPECT_EQ(failureOf([&] { readWorkbook(file, c.file, wrong); }, c.file), Kind::WrongPassword);
        }
    }
}

// The unprotected copies hold what their script put in, and ssconvert reads the same there:
// so the protected files, which read as these, hold it too.
TEST(ProtectedWorkbooks, TheUnprotectedCopiesHoldWhatWasPutIn)
{
    // Rows and columns count from 0. A date appears as text in our reading and as its day serial
    // in the other: 2024-01-31 is 45322, and 29 days later 2024-02-29 is 45351.
    const struct {
        int sheet, row, col;
        const char* ours;
        const char* ssconvert; // its value: a date as its serial
    } cells[] = {
        {0, 0, 0, "姓名", "姓名"},
        {0, 0, 1, "单位编码", "单位编码"},
        {0, 0, 3, "发放日期", "发放日期"},
        {0, 1, 0, "张三", "张三"},
        {0, 1, 1, "001234", "001234"},
        {0, 1, 2, "1500.5", "1500.5"},
        {0, 1, 3, "2024-01-31", "45322"},
        {0, 2, 1, "5678", "5678"},
        {0, 2, 2, "-20.25", "-20.25"},
        {0, 2, 3, "2024-02-29", "45351"},
        {1, 0, 0, "加密的工资表", "加密的工资表"},
    };
    for (const char* plain : {"xlsx/made__plain.xlsx", "xls/made__libreoffice_plain.xls"}) {
        SCOPED_TRACE(plain);
        const Workbook book = readWorkbookFile(testsupport::fixturePath(QString::fromUtf8(plain)).toStdString());
        const testsupport::SsWorkbook theirs
            = testsupport::ssconvertRead(testsupport::fixturePath(QString::fromUtf8(plain)));
        ASSERT_TRUE(theirs.ok) << theirs.error.toStdString();
        // These stop the test before the indexing below could run past the end of either sheet
        // list.
        ASSERT_EQ(book.sheets.size(), 2u);
        ASSERT_EQ(theirs.sheets.size(), 2);
        EXPECT_EQ(book.sheets[0].name, "工资");
        EXPECT_EQ(theirs.sheets[1].name, QStringLiteral("备注"));
        std::size_t count = 0;
        for (const Sheet& s : book.sheets)
            count += s.cells.size();
        // The table above names eleven of these cells. The third heading and the name in the third
        // row are only counted here.
        EXPECT_EQ(count, 13u); // the twelve of the table and the one of the second sheet
        for (const auto& c : cells) {
            SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
            const Cell* ours = book.sheets[static_cast<std::size_t>(c.sheet)].find(static_cast<std::uint32_t>(c.row),
                                                                                   static_cast<std::uint16_t>(c.col));
            ASSERT_NE(ours, nullptr);
            EXPECT_EQ(book.text(*ours), c.ours);
            const auto it = theirs.sheets[c.sheet].cells.constFind(qMakePair(c.row, c.col));
            ASSERT_NE(it, theirs.sheets[c.sheet].cells.constEnd());
            bool numeric = false;
            const double v = it->value.toDouble(&numeric);
            // Type 60 is compared as text even when it looks like a number: as doubles, 001234 and
            // 1234 would be equal and lost leading zeros would go unnoticed. Other numeric values
            // are compared as doubles, so the way they are written does not matter.
            if (numeric && it->valueType != 60)
                EXPECT_DOUBLE_EQ(v, QString::fromUtf8(c.ssconvert).toDouble());
            else
                EXPECT_EQ(it->value, QString::fromUtf8(c.ssconvert));
        }
    }
}

namespace {

// A protected fixture's container as a tree, changed and built again.
struct Container {
    // Changes are made in this tree and bytes() lays out a new container from it, so sector chains
    // and sizes fit the changed streams and only the encryption is wrong.
    CfbNode root;

    explicit Container(const Bytes& file)
        : root(CompoundFile::parse(file).loadTree())
    {
    }
    // Looks only among the root's direct children. The reference points into the tree, so writing
    // through it changes the container, and it must not be kept while root.children grows or
    // shrinks.
    Bytes& stream(const std::string& name)
    {
        CfbNode* node = root.child(name);
        EXPECT_NE(node, nullptr) << name;
        return node->data;
    }
    // In agile encryption the XML follows 8 bytes of version and flags. The two iterators belong
    // together because stream() returns a reference to the same vector both times. Standard
    // encryption has a binary header there instead, so this is for agile files only.
    std::string infoXml() { return std::string(stream("EncryptionInfo").begin() + 8, stream("EncryptionInfo").end()); }
    void setInfoXml(const std::string& xml)
    {
        // Cutting to 8 bytes drops the old XML and keeps the version and flags in front of it.
        Bytes& info = stream("EncryptionInfo");
        info.resize(8);
        info.insert(info.end(), xml.begin(), xml.end());
    }
    void replaceInXml(const std::string& from, const std::string& to)
    {
        std::string xml = infoXml();
        // The search goes on after the inserted text, so a replacement that contains the searched
        // text can't loop forever. All occurrences change, since the package and the password key
        // each carry their own cipher attributes.
        for (std::size_t at = xml.find(from); at != std::string::npos; at = xml.find(from, at + to.size()))
            xml.replace(at, from.size(), to);
        setInfoXml(xml);
    }
    Bytes bytes() const { return buildCompoundFile(root); }
};

} // namespace

TEST(ProtectedXlsx, BrokenOrForeignEncryptionIsToldApartFromAWrongPassword)
{
    const Bytes agile = bytesOf(QStringLiteral("xlsx/made__xlsx-populate_agile.xlsx"));
    const Bytes standard = bytesOf(QStringLiteral("xlsx/made__officecrypto_standard.xlsx"));
    struct Case {
        const char* what;
        const Bytes* file;
        std::function<void(Container&)> change;
        Kind kind;
        const char* says;
    };
    // Makes an empty storage; children are added by the caller.
    auto storage = [](const std::string& name) {
        CfbNode n;
        n.name = name;
        n.type = CfbNode::Type::Storage;
        return n;
    };
    // The package starts with its 8-byte plain size. Byte 5000 is therefore byte 4992 of the
    // encrypted data, in the second 4096-byte segment, and cutting to 4 bytes leaves not even the
    // size. In the standard file, byte 8 is the first encrypted one: changing it garbles the first
    // 16-byte block, where the zip signature stands. The changed saltSize no longer fits the 16
    // bytes that saltValue still holds.
    const Case cases[] = {
        {"a byte of the package changed", &agile, [](Container& c) { c.stream("EncryptedPackage")[5000] ^= 1; },
         Kind::Damaged, "integrity check"},
        {"the package cut short", &agile,
         [](Container& c) { c.stream("EncryptedPackage").resize(c.stream("EncryptedPackage").size() / 2); },
         Kind::Damaged, "cut short"},
        {"no package at all", &agile, [](Container& c) { c.stream("EncryptedPackage").resize(4); }, Kind::Damaged,
         "cut short"},
        // Standard encryption has no integrity check: the decrypted bytes are no zip.
        {"a byte of a standard package changed", &standard, [](Container& c) { c.stream("EncryptedPackage")[8] ^= 1; },
         Kind::Damaged, "not an .xlsx"},
        {"extensible encryption", &standard,
         [](Container& c) {
             // The major version is at byte 0 and the minor at byte 2, both little-endian. 4.3
             // means extensible encryption and 4.4 agile, which is why the next case, changing
             // only the major number, expects 9.4 in the message.
             c.stream("EncryptionInfo")[0] = 4;
             c.stream("EncryptionInfo")[2] = 3;
         },
         Kind::Encrypted, "extension"},
        {"an encryption of another version", &agile, [](Container& c) { c.stream("EncryptionInfo")[0] = 9; },
         Kind::Encrypted, "version 9.4"},
        {"a standard header of RC4", &standard,
         [](Container& c) {
             // The encryption header begins after 12 bytes: version, flags and the header's own
             // size. Its algorithm id is 8 bytes further in, and 01 68 in little-endian order is
             // 0x6801, the id of RC4.
             Bytes& info = c.stream("EncryptionInfo");
             info[12 + 8] = 0x01;
             info[12 + 9] = 0x68;
         },
         Kind::Encrypted, "other than AES"},
        {"a cipher other than AES", &agile, [](Container& c) { c.replaceInXml("\"AES\"", "\"DES\""); }, Kind::Encrypted,
         "DES"},
        {"chaining other than CBC", &agile, [](Container& c) { c.replaceInXml("ChainingModeCBC", "ChainingModeCFB"); },
         Kind::Encrypted, "ChainingModeCFB"},
        {"a key only a certificate opens", &agile,
         [](Container& c) { c.replaceInXml("keyEncryptor/password\"", "keyEncryptor/certificate\""); }, Kind::Encrypted,
         "certificate"},
        {"rights management", &agile,
         [&](Container& c) {
             // The name is split into two literals because D and a are hex digits: written as one,
             // the escape would take them in as well. Both encryption streams stay in place, so
             // the transform's storage alone has to mark the file as rights managed.
             CfbNode dataSpaces = storage("\x06"
                                          "DataSpaces");
             CfbNode transforms = storage("TransformInfo");
             // Filled from the inside out, as push_back stores a copy and later changes to the
             // local node would not reach the tree.
             transforms.children.push_back(storage("DRMEncryptedTransform"));
             dataSpaces.children.push_back(transforms);
             c.root.children.push_back(dataSpaces);
         },
         Kind::Encrypted, "rights management"},
        {"hashed more often than the format allows", &agile,
         [](Container& c) { c.replaceInXml("spinCount=\"100000\"", "spinCount=\"999999999\""); }, Kind::Damaged,
         "more often"},
        {"a salt that does not match its size", &agile,
         [](Container& c) { c.replaceInXml("saltSize=\"16\"", "saltSize=\"17\""); }, Kind::Damaged,
         "salt does not match"},
        {"a document type declaration", &agile,
         [](Container& c) {
             // Inserted after the XML declaration and before the root element, where a document
             // type declaration is well formed, so a refusal can't come from a syntax error.
             std::string xml = c.infoXml();
             xml.insert(xml.find("<encryption"), "<!DOCTYPE encryption [<!ENTITY a \"b\">]>");
             c.setInfoXml(xml);
         },
         Kind::Damaged, "document type declaration"},
        {"no description of the encryption", &agile,
         [](Container& c) {
             // Only the description goes. The encrypted package stays, so the file still shows
             // what it is.
             auto& kids = c.root.children;
             kids.erase(std::remove_if(kids.begin(), kids.end(),
                                       [](const CfbNode& n) { return n.name == "EncryptionInfo"; }),
                        kids.end());
         },
         Kind::Damaged, "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a newly parsed tree, so earlier changes don't carry over.
        Container container(*c.file);
        c.change(container);
        const Bytes changed = container.bytes();
        std::string message;
        // The password is the right one, so a failure comes from the change and must not be
        // reported as a wrong password. The Chinese file name has to reach the message intact.
        EXPECT_EQ(failureOf([&] { readWorkbook(changed, "工资.xlsx", "Pa55word!"); }, "工资.xlsx", &message), c.kind);
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
    // Unchanged, the same tree opens: the changes above are what the reader refused.
    EXPECT_EQ(readWorkbook(Container(agile).bytes(), "工资.xlsx", "Pa55word!").sheets.size(), 2u);
    EXPECT_EQ(readWorkbook(Container(standard).bytes(), "工资.xlsx", "Pa55word!").sheets.size(), 2u);
}

namespace {

// ---- An agile package encrypted here, by the format's steps, for the parameters no writer
// here uses. ----

struct AgileParams {
    // Written into the XML as the hash's name, so it must name the same algorithm as the hash
    // member, or the reader would derive other keys.
    const char* hashName;
    const EVP_MD* (*hash)();
    // Sets the size of both the keys derived from the password and the random key that encrypts
    // the package.
    int keyBits;
    // Used for both salts, and also as the length of the random verifier.
    int saltSize;
};

// Hashes the parts as if they were joined, so their order matters: salt before password, round
// number before the previous hash.
Bytes digest(const EVP_MD* md, std::initializer_list<Bytes> parts)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    for (const Bytes& p : parts)
        EVP_DigestUpdate(ctx, p.data(), p.size());
    Bytes out(static_cast<std::size_t>(EVP_MD_size(md)));
    EVP_DigestFinal_ex(ctx, out.data(), nullptr);
    EVP_MD_CTX_free(ctx);
    return out;
}

// Fresh values on each run, so the encrypted files differ from run to run and the test can't rest
// on fixed bytes.
Bytes random(std::size_t n)
{
    Bytes b(n);
    RAND_bytes(b.data(), static_cast<int>(n));
    return b;
}

// Cuts what is too long and fills what is too short. A 20-byte SHA-1 hash loses 4 bytes as a
// 16-byte key and gains 12 fill bytes as a 32-byte one.
Bytes resized(Bytes b, std::size_t n, std::uint8_t fill)
{
    b.resize(n, fill);
    return b;
}

// Lowest byte first whatever the machine's byte order: 258 becomes 02 01 00 00.
Bytes le32(std::uint32_t v)
{
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// The iv must have 16 bytes, which the callers ensure with resized.
Bytes aesCbcEncrypt(const Bytes& key, const Bytes& iv, Bytes data)
{
    // Zeros fill the last block: 20 bytes become 32, while 32 stay 32. The result does not tell
    // the true length, so the reader has to learn it from elsewhere, such as hashSize or the
    // package's size field.
    data.resize((data.size() + 15) / 16 * 16, 0);
    // Any length other than 16 or 24 is taken as 32 bytes, so a key must have one of these three
    // sizes.
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_cbc()
        : key.size() == 24                      ? EVP_aes_192_cbc()
                                                : EVP_aes_256_cbc();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(data.size());
    int n = 0;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data());
    // The data is already whole blocks, and the format has no padding block. With padding off, the
    // update call writes all the output and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

std::string base64(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size())).toBase64().toStdString();
}

// Hashed without a length or terminator, low byte first: 工, U+5DE5, gives E5 5D. A character
// outside the basic plane goes in as its two surrogates.
Bytes utf16le(const QString& s)
{
    Bytes out;
    for (QChar c : s) {
        out.push_back(static_cast<std::uint8_t>(c.unicode()));
        out.push_back(static_cast<std::uint8_t>(c.unicode() >> 8));
    }
    return out;
}

// The password yields a hash, the hash yields three keys, and these encrypt the verifier, the
// verifier's hash and a random secret key. That secret key, not the password, encrypts the package
// and its integrity values. Everything the reader needs to retrace these steps goes into the XML,
// and both streams are then packed into a container.
Bytes encryptAgile(const Bytes& zip, const QString& password, const AgileParams& p)
{
    const EVP_MD* md = p.hash();
    const std::size_t keyBytes = static_cast<std::size_t>(p.keyBits / 8);
    // Written into the XML below, so the reader repeats the same number of rounds. A low count
    // keeps the many encryptions and readings of this test quick.
    const std::uint32_t spinCount = 1000;
    const Bytes keySalt = random(static_cast<std::size_t>(p.saltSize));
    const Bytes dataSalt = random(static_cast<std::size_t>(p.saltSize));
    const Bytes secretKey = random(keyBytes);

    // The salt goes first, and each round then hashes its own number, counted from 0, in front of
    // the previous result. Swapping either pair would give keys the reader can't derive.
    Bytes h = digest(md, {keySalt, utf16le(password)});
    for (std::uint32_t i = 0; i < spinCount; ++i)
        h = digest(md, {le32(i), h});
    // The block bytes make each key serve one purpose, though all come from the same hash. h is
    // captured by reference, so the rounds above must be finished before the first call.
    auto keyFor = [&](Bytes block) { return resized(digest(md, {h, block}), keyBytes, 0x36); };
    // AES takes a 16-byte IV whatever the salt's size, so salts of 24 and 32 bytes are cut to
    // their first 16.
    const Bytes keyIv = resized(keySalt, 16, 0x36);
    // The reader tells a right password by decrypting this value, hashing it and comparing. With a
    // 24-byte salt size it is encrypted as 32 bytes, but the hash covers only the 24, so the
    // reader must drop the fill before hashing.
    const Bytes verifier = random(static_cast<std::size_t>(p.saltSize));
    const Bytes verifierInput
        = aesCbcEncrypt(keyFor({0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79}), keyIv, verifier);
    const Bytes verifierValue
        = aesCbcEncrypt(keyFor({0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e}), keyIv, digest(md, {verifier}));
    const Bytes keyValue = aesCbcEncrypt(keyFor({0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6}), keyIv, secretKey);

    // The plain size, low byte first, tells the reader where the zip ends, since the last segment
    // may carry fill bytes. The 64-bit cast keeps shifts of up to 56 bits defined where size_t has
    // 32.
    Bytes package(8, 0);
    for (int i = 0; i < 8; ++i)
        package[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::uint64_t(zip.size()) >> (8 * i));
    // Only the last segment can be short, so fill bytes never end up inside the data. A zip of
    // 10001 bytes gives segments of 4096, 4096 and 1809 bytes, the last encrypted as 1824, and a
    // package of 8 + 10016 = 10024 bytes.
    for (std::size_t offset = 0, segment = 0; offset < zip.size(); offset += 4096, ++segment) {
        const Bytes piece(zip.begin() + static_cast<std::ptrdiff_t>(offset),
                          zip.begin() + static_cast<std::ptrdiff_t>(std::min(zip.size(), offset + 4096)));
        // Each segment has an IV of its own, made from its number, so it can be decrypted without
        // those before it.
        const Bytes iv = resized(digest(md, {dataSalt, le32(static_cast<std::uint32_t>(segment))}), 16, 0x36);
        const Bytes encrypted = aesCbcEncrypt(secretKey, iv, piece);
        package.insert(package.end(), encrypted.begin(), encrypted.end());
    }
    // The key is as long as the hash. The HMAC covers the encrypted package with its size field
    // and fill bytes, so it must come after the last segment has been added.
    const Bytes hmacKey = random(static_cast<std::size_t>(EVP_MD_size(md)));
    Bytes hmacValue(static_cast<std::size_t>(EVP_MD_size(md)));
    HMAC(md, hmacKey.data(), static_cast<int>(hmacKey.size()), package.data(), package.size(), hmacValue.data(),
         nullptr);
    // The two integrity values are encrypted under the same secret key, and differing block bytes
    // give them different IVs.
    const Bytes hmacKeyIv = resized(digest(md, {dataSalt, {0x5f, 0xb2, 0xad, 0x01, 0x0c, 0xb9, 0xe1, 0xf6}}), 16, 0x36);
    const Bytes hmacValueIv
        = resized(digest(md, {dataSalt, {0xa0, 0x67, 0x7f, 0x02, 0xb2, 0x2c, 0x84, 0x33}}), 16, 0x36);

    // The package and the password key carry the same attributes and differ only in their salt.
    // hashSize lets the reader cut decrypted hashes back to length: a 20-byte SHA-1 value comes
    // out of the cipher as 32 bytes.
    auto params = [&](const Bytes& salt) {
        return " saltSize=\"" + std::to_string(p.saltSize) + "\" blockSize=\"16\" keyBits=\""
            + std::to_string(p.keyBits) + "\" hashSize=\"" + std::to_string(EVP_MD_size(md))
            + "\" cipherAlgorithm=\"AES\" cipherChaining=\"ChainingModeCBC\" hashAlgorithm=\"" + p.hashName
            + "\" saltValue=\"" + base64(salt) + "\"";
    };
    // keyData holds the salt for the segments and integrity values, and encryptedKey the salt and
    // round count for the password. Exchanging the two salts would make the password check fail.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                            "<encryption xmlns=\"http://schemas.microsoft.com/office/2006/encryption\" "
                            "xmlns:p=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
                            "<keyData"
        + params(dataSalt) + "/><dataIntegrity encryptedHmacKey=\""
        + base64(aesCbcEncrypt(secretKey, hmacKeyIv, hmacKey)) + "\" encryptedHmacValue=\""
        + base64(aesCbcEncrypt(secretKey, hmacValueIv, hmacValue))
        + "\"/><keyEncryptors><keyEncryptor uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
          "<p:encryptedKey spinCount=\""
        + std::to_string(spinCount) + "\"" + params(keySalt) + " encryptedVerifierHashInput=\"" + base64(verifierInput)
        + "\" encryptedVerifierHashValue=\"" + base64(verifierValue) + "\" encryptedKeyValue=\"" + base64(keyValue)
        + "\"/></keyEncryptor></keyEncryptors></encryption>";
    // Version 4.4, then the flags, 8 bytes in all before the XML, the same layout that Container
    // relies on.
    Bytes info = {4, 0, 4, 0, 0x40, 0, 0, 0};
    info.insert(info.end(), xml.begin(), xml.end());
    return buildCompoundFile(makeRoot({{"EncryptionInfo", info}, {"EncryptedPackage", package}}));
}

} // namespace

TEST(ProtectedXlsx, EveryAgileHashAndKeySizeDecrypts)
{
    const Bytes zip = bytesOf(QStringLiteral("xlsx/made__plain.xlsx"));
    const std::string expected = dump(readWorkbook(zip, "plain.xlsx"));
    // The pairs cover hashes cut to the key size, such as 64 bytes to 16 for SHA512, and filled up
    // to it, 20 to 32 for SHA1. Salts of 24 and 32 bytes check that the IV is cut and the verifier
    // read at its own length.
    const AgileParams params[] = {
        // Excel 2010's choice; a 20-byte hash made into a 16-byte key and IV.
        {"SHA1", EVP_sha1, 128, 16},
        // Hashes shorter than the key are filled up to it.
        {"SHA1", EVP_sha1, 256, 16},
        {"SHA256", EVP_sha256, 192, 16},
        {"SHA384", EVP_sha384, 256, 24},
        {"SHA512", EVP_sha512, 128, 32},
    };
    for (const AgileParams& p : params) {
        SCOPED_TRACE(std::string(p.hashName) + " AES-" + std::to_string(p.keyBits));
        for (const QString& password : {QStringLiteral("Pa55word!"), QStringLiteral("工资表密码")}) {
            const Bytes file = encryptAgile(zip, password, p);
            EXPECT_EQ(dump(readWorkbook(file, "made.xlsx", password.toStdString())), expected);
            // Differs from the first password only in the case of one letter, so it also shows
            // that case counts. The verifier must expose it before the package is decrypted into
            // something unreadable.
            EXPECT_EQ(failureOf([&] { readWorkbook(file, "made.xlsx", "pa55word!"); }, "made.xlsx"),
                      Kind::WrongPassword);
        }
    }
}
