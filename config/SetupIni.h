#pragma once
// Setup.ini: the workstation's own settings, in the working directory, windows-949 encoded.
//   [환경설정]  PORT (list position of the port), SPEED (list position of the speed),
//               ONLINECODE (office code), LAMP (lamp time in milliseconds)
#include <QByteArray>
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

// What is wrong with the bytes of a settings file as windows-949 text, in words for the
// operator and the administrator: saved in UTF-8 (the section is there in UTF-8), saved in
// UTF-16, or bytes that are no windows-949 text (naming the first line). Empty when the bytes
// are windows-949 text (plain ASCII included).
QString EncodingProblem(const QByteArray& bytes);

// As much of the file as can be read, and what kept the rest from being read. A file saved in
// UTF-8 is read as UTF-8 here, so that what it holds can be saved again as it should be.
struct Reading {
    Values values;
    bool hasPort = false, hasSpeed = false, hasOnlineCode = false, hasLamp = false;
    QString problem;  // the encoding problem; empty when the file reads as windows-949
};
// Throws ConfigError when the file exists but cannot be read at all.
Reading ReadWhatCan();
// A whole number from one of the file's values; a value that is not one throws ConversionError
// naming the file, the key and the value (after the toolkit's own sentence).
int ToInt(const QString& key, const QString& value);

// Writes PORT, SPEED, ONLINECODE and LAMP in this order into the same file, keeping every
// other line; creates the file when missing. A file saved in UTF-8 is turned into windows-949
// first, so that its section is found and its other lines keep their meaning. Throws
// ConfigError when it cannot be written.
void Write(int portIndex, int speedIndex, const QString& onlineCode, const QString& lamp);

}  // namespace setupini
