// Takes the single-instance guard the way the station does (keyed on its own file name, or on
// a name given as its argument) and reports: "holding" and keeps it until its input closes,
// or "running" (exit code 3) when another live process holds it, followed by a line
// "holder <pid> <user>" naming that process as the guard found it.
#include "db/TchLib.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    GuardHolder holder;
    const bool running = argc > 1 ? IsAlreadyRunning(QString::fromLocal8Bit(argv[1]), &holder)
                                  : IsAlreadyRunning(&holder);
    if (running) {
        std::puts("running");
        std::printf("holder %lld %s\n", static_cast<long long>(holder.pid), qPrintable(holder.user));
        std::fflush(stdout);
        return 3;
    }
    std::puts("holding");
    std::fflush(stdout);
    QTextStream in(stdin);
    while (!in.atEnd())
        in.readLine();
    return 0;
}
