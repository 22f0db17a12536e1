#pragma once
// Errors raised inside the core. Handlers catch them at their boundary (ui/Guard.h)
// and show the general error display; only the register commands catch DbError themselves.
#include <stdexcept>
#include <QString>

// What kind of failure a database error is: the operator is told apart a statement the
// database refused, a connection that is gone, a server that did not answer in time, and a
// database the station may read but not write.
enum class DbFault {
    Statement,       // the database answered and refused the statement
    ConnectionLost,  // the connection is gone (server restarted, connection reset)
    NoAnswer,        // nothing answered within the installation file's timeout
    ReadOnly         // the database (file or account) cannot be written
};

// A statement the database refused, or a connection that failed. what() is the database's
// own first error text (UTF-8).
class DbError : public std::runtime_error {
public:
    explicit DbError(const QString& text, DbFault fault = DbFault::Statement)
        : std::runtime_error(text.toStdString()), fault_(fault)
    {
    }
    QString text() const { return QString::fromUtf8(what()); }
    DbFault fault() const { return fault_; }

private:
    DbFault fault_;
};

// A text that should have been a whole number and is not (an office code, a setting).
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// A configuration problem that stops the program from starting (installation file, database file).
class ConfigError : public std::runtime_error {
public:
    explicit ConfigError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// Strict whole-number conversion: surrounding blanks are not allowed, an empty text is an error.
// Accepts an optional sign and decimal digits, or "0x"/"$" followed by hexadecimal digits.
int StrToInt(const QString& s);
// The same conversion, giving `fallback` where StrToInt would fail.
int StrToIntDef(const QString& s, int fallback);
