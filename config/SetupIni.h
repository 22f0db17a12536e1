#pragma once
// Setup.ini: the workstation's own settings, in the working directory, windows-949 encoded.
//   [환경설정]  PORT (list position of the port), SPEED (list position of the speed),
//               ONLINECODE (office code), LAMP (lamp time in milliseconds)
#include <QString>

namespace setupini {

inline const QString Section = QStringLiteral("환경설정");

// The file's path, formed anew at each read or write from the current working directory.
QString Path();
bool Exists();

struct Values {
    QString port;        // PORT as text (empty when missing)
    QString speed;       // SPEED as text
    QString onlineCode;  // ONLINECODE as text
    QString lamp;        // LAMP as text
};

// Reads the four keys as text. A missing file reads as four empty texts.
// Throws ConfigError when the file exists but cannot be read.
Values Read();
// A whole number from one of the file's values; a value that is not one throws ConversionError
// naming the file, the key and the value (after the toolkit's own sentence).
int ToInt(const QString& key, const QString& value);

// Writes PORT, SPEED, ONLINECODE and LAMP in this order into the same file, keeping every
// other line; creates the file when missing. Throws ConfigError when it cannot be written.
void Write(int portIndex, int speedIndex, const QString& onlineCode, const QString& lamp);

}  // namespace setupini
