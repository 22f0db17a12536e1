// A station's journal for the package test: `add PATH` writes one waiting registration into
// the journal at PATH (made when missing); `waiting PATH` prints how many entries wait.
#include "db/Journal.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3 || (std::strcmp(argv[1], "add") != 0 && std::strcmp(argv[1], "waiting") != 0)) {
        std::fprintf(stderr, "usage: journal_entry add|waiting PATH\n");
        return 2;
    }
    try {
        const QString path = QString::fromLocal8Bit(argv[2]);
        if (std::strcmp(argv[1], "waiting") == 0) {
            const journal::Journal j(path, journal::Journal::Access::Look);
            std::printf("%d\n", j.Count(journal::State::Waiting));
            return 0;
        }
        journal::Journal j(path);
        journal::Entry e;
        e.onlineCode = QStringLiteral("1");
        e.ymd = QDate::currentDate().toString(Qt::ISODate);
        e.animalCd = QStringLiteral("2");
        e.receiveNo = 1;
        e.carcassNo = 1;
        e.lrGb = QStringLiteral("1");
        e.tagNo = QStringLiteral("90000000077");
        e.operId = QStringLiteral("1001");
        e.operName = QStringLiteral("package test");
        e.carcassText = QStringLiteral("1");
        e.stationTime = QDateTime::currentDateTime();
        j.Append(e);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "journal_entry: %s\n", e.what());
        return 1;
    }
}
