#pragma once
// Where an ODBC connection leads, as the driver manager (unixODBC) and the driver read it: the
// odbc.ini that defines the data source, its driver, and the server's host and port (FreeTDS:
// from the freetds.conf entry the data source names, or its own Server/Port; psqlODBC: its
// Servername/Port). For the report of a connection that failed: the file to mend is named.
#include <QString>

struct OdbcSource {
    QString dsn;        // the data source's name; empty for a connection string without DSN=
    QString definedIn;  // the odbc.ini that defines it; empty when none does
    QString driver;     // its Driver= value
    QString host;       // empty when nothing says
    QString port;
    QString hostFrom;       // where host and port were read: a file and its entry, or the connection string
    bool password = false;  // the data source or the connection string gives a password itself

    // One Korean line: "데이터 원본 auc (/etc/odbc.ini, 드라이버 FreeTDS): 서버 192.0.2.10 포트 1433
    // (/etc/freetds/freetds.conf [auction-server])", or that no odbc.ini defines it.
    QString describe() const;
};

// The files unixODBC and FreeTDS read, in their order: the user's own file first.
struct OdbcFiles {
    QString userOdbcIni;    // $ODBCINI, else ~/.odbc.ini
    QString systemOdbcIni;  // $ODBCSYSINI/odbc.ini, else /etc/odbc.ini
    QString odbcinstIni;    // $ODBCSYSINI/odbcinst.ini, else /etc/odbcinst.ini ($ODBCINSTINI names the file)
    QString userFreetds;    // $FREETDSCONF, else ~/.freetds.conf
    QString systemFreetds;  // /etc/freetds/freetds.conf

    static OdbcFiles FromEnvironment();
};

// `dsn` as the installation file gives it: a data source name, or a whole connection string
// (anything with '=' in it).
OdbcSource DescribeOdbcSource(const QString& dsn, const OdbcFiles& files = OdbcFiles::FromEnvironment());
