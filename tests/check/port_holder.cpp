// Holds a serial device open the way a running station does (Qt's serial port, with its lock
// file) until its input closes: "port_holder DEVICE" prints "open" once it holds it.
#include "controller/SerialPort.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    SerialPort port;
    QString error;
    if (!port.open(QString::fromLocal8Bit(argv[1]), 9600, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::puts("open");
    std::fflush(stdout);
    QTextStream in(stdin);
    while (!in.atEnd())
        in.readLine();
    return 0;
}
