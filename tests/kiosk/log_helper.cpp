// Writes one line to the station's log in a folder, as a station run by the calling user does
// at its start: "log_helper FOLDER". Exit status 1 when no file could be written.
#include "config/Log.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    stationlog::Install();
    if (!stationlog::SetFolder(QString::fromLocal8Bit(argv[1]), 30))
        return 1;
    qCInfo(stationlog::lcStation).noquote() << "start: run by" << stationlog::UserName();
    return 0;
}
