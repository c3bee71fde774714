#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// The GBK code page of the target machines, through iconv. Byte counts and positions that
// the programs compute "in GBK bytes" are taken on toGbk() of the text and mapped back.
// The conversions go through the engine's one converter (workbook/Codepage.h) and throw
// DataError (Internal) when the system has no GBK converter.
QByteArray toGbk(const QString& text);    // characters without a GBK form become '?'
QString fromGbk(const QByteArray& bytes); // undecodable bytes become U+FFFD
int gbkLength(const QString& text);       // bytes of the GBK form

// Character index in `text` of GBK byte offset `byteOffset` (a byte inside a double-byte
// character maps to that character); text.size() for an offset at or past the end.
int charIndexOfGbkOffset(const QString& text, int byteOffset);
// GBK byte offset at which character `charIndex` of `text` starts.
int gbkOffsetOfCharIndex(const QString& text, int charIndex);

// True when the bytes are well-formed UTF-8 (a byte-order mark allowed).
bool isValidUtf8(const QByteArray& bytes);
// A text file the way the programs read them: valid UTF-8 (with or without a BOM) as
// UTF-8, anything else as GBK.
QString decodeTextFile(const QByteArray& bytes);

} // namespace platform
