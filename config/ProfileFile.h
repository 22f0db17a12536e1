#pragma once
// A Windows-style profile file ("INI"): [section] lines followed by key=value lines.
// Sections and keys are found without regard to letter case; values are trimmed.
// An update rewrites only the line of the key it changes (or adds one), so every other
// line, comment and byte of the file stays as it was. The file's bytes are in the given
// encoding ("windows-949" for Setup.ini, "UTF-8" for the installation file).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

class ProfileFile {
public:
    explicit ProfileFile(QString path, QByteArray encoding = "windows-949");

    const QString& path() const { return path_; }
    bool exists() const;

    // Reads the file; a missing file reads as empty. Returns false (with *error) when the
    // file exists but cannot be read.
    bool load(QString* error = nullptr);
    // Loads from bytes (tests, in-memory use).
    void loadBytes(const QByteArray& bytes);
    QByteArray bytes() const;

    bool hasSection(const QString& section) const;
    bool hasKey(const QString& section, const QString& key) const;
    QString readString(const QString& section, const QString& key, const QString& fallback = QString()) const;
    QStringList keys(const QString& section) const;
    // The names of the file's sections, in the order they stand (each once, as first written).
    QStringList sections() const;

    // Changes the value in memory (adding the section or key when missing). A value with blanks
    // at either end or in a pair of quotes is written in double quotes, so that readString
    // gives it back as it was.
    void writeString(const QString& section, const QString& key, const QString& value);
    // Writes the file (creating it when missing). Returns false with *error on failure.
    bool save(QString* error = nullptr) const;

private:
    struct Line {
        QByteArray raw;  // the line's bytes without its end-of-line
        QByteArray eol;  // "\r\n", "\n" or empty for a last line without one
        QString text;    // the line decoded
    };
    Line makeLine(QByteArray raw, QByteArray eol) const;
    QString decode(const QByteArray& b) const;
    QByteArray encode(const QString& s) const;
    int findSection(const QString& section) const;           // index of the [section] line or -1
    int findKey(int sectionLine, const QString& key) const;  // index of the key line or -1
    int sectionEnd(int sectionLine) const;                   // index after the section's last line
    static bool parseKey(const QString& line, QString* key, QString* value);

    QString path_;
    QByteArray encoding_;
    std::vector<Line> lines_;
    QByteArray defaultEol_ = "\r\n";
};
