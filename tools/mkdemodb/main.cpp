// mkdemodb OUTPUT.db [--date YYYY-MM-DD] [--online-code N] [--force]
// Makes an embedded (SQLite) auction database with one demo day: the schema, the day's pig and
// cattle carcasses for one office, the code names, the demo users and a few bindings made
// earlier that day. An existing file is left alone unless --force is given.
#include "db/DemoData.h"
#include "config/Errors.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {
// Text goes out in the local 8-bit encoding, so the Korean messages read correctly on a terminal
// that follows the system locale.
void say(FILE* to, const QString& text)
{
    std::fprintf(to, "%s\n", text.toLocal8Bit().constData());
}
}  // namespace

// Exit codes: 0 when the database was made, 2 for a wrong command line, 1 when the file is in the
// way or cannot be made. The arguments are checked before the disk is touched, so a mistyped date
// given with --force still leaves the old file in place.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mkdemodb"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("데모용 경매 데이터베이스(SQLite)를 만듭니다."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("OUTPUT.db"), QStringLiteral("만들 데이터베이스 파일"));
    const QCommandLineOption dateOption(QStringLiteral("date"), QStringLiteral("도축일자 (기본: 오늘)"),
                                        QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption codeOption(QStringLiteral("online-code"), QStringLiteral("사무소코드 (기본: 1)"),
                                        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption forceOption(QStringLiteral("force"), QStringLiteral("있는 파일을 덮어씁니다"));
    parser.addOption(dateOption);
    parser.addOption(codeOption);
    parser.addOption(forceOption);
    // process() ends the program itself on --help or an unknown option, so the code below sees
    // only known options.
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    if (args.size() != 1) {
        say(stderr, QStringLiteral("사용법: mkdemodb OUTPUT.db [--date YYYY-MM-DD] [--online-code N] [--force]"));
        return 2;
    }
    const QString path = QFileInfo(args.first()).absoluteFilePath();

    QDate day = QDate::currentDate();
    if (parser.isSet(dateOption)) {
        // fromString gives an invalid date for text that does not fit the pattern and for days
        // that do not exist: 2023-02-30 is refused.
        day = QDate::fromString(parser.value(dateOption), QStringLiteral("yyyy-MM-dd"));
        if (!day.isValid()) {
            say(stderr, QStringLiteral("날짜가 올바르지 않습니다: %1 (YYYY-MM-DD)").arg(parser.value(dateOption)));
            return 2;
        }
    }
    // -1 is the fallback for text that is not a number, so the one test below refuses both that
    // and a typed negative; 0 passes.
    const int onlineCode = StrToIntDef(parser.value(codeOption), -1);
    if (onlineCode < 0) {
        say(stderr, QStringLiteral("사무소코드가 올바르지 않습니다: %1").arg(parser.value(codeOption)));
        return 2;
    }

    if (QFileInfo::exists(path)) {
        if (!parser.isSet(forceOption)) {
            say(stderr, QStringLiteral("파일이 이미 있습니다: %1 (덮어쓰려면 --force)").arg(path));
            return 1;
        }
        // From here on the old file is gone: a failure in MakeDatabase does not bring it back.
        if (!QFile::remove(path)) {
            say(stderr, QStringLiteral("있는 파일을 지울 수 없습니다: %1").arg(path));
            return 1;
        }
    }

    try {
        demo::MakeDatabase(path, day, onlineCode);
    } catch (const std::exception& e) {
        // Both values go in with one arg call, so a percent marker inside the path is not replaced
        // by the error text.
        say(stderr,
            QStringLiteral("데모 데이터베이스를 만들 수 없습니다: %1\n%2").arg(path, QString::fromUtf8(e.what())));
        return 1;
    }
    say(stdout, QStringLiteral("데모 데이터베이스를 만들었습니다: %1 (도축일자 %2, 사무소코드 %3, 사용자번호 %4)")
                    .arg(path, day.toString(QStringLiteral("yyyy-MM-dd")))
                    .arg(onlineCode)
                    .arg(demo::Users().first().number));
    return 0;
}
