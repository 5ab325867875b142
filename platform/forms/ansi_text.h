// The edge between the platform's single-byte text and Qt's Unicode strings. Every caption,
// edit text and message crosses it: the program's texts are Windows-1252 bytes, Qt shows and
// edits UTF-16. The bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which the code page leaves
// undefined, travel as the control characters of the same number, so every byte comes back
// as it went; a character the code page cannot hold comes back as "?".
#pragma once

#include <string>

#include <QString>

namespace platform {

QString AnsiToQString(const std::string& text);
std::string QStringToAnsi(const QString& text);

}  // namespace platform
