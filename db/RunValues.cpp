/*
 * Holds the run's login values as plain globals, without any locking, and puts them back to their
 * starting state on request.
 */
#include "db/RunValues.h"

bool LoginOk = false;
QString LoginUserId;
QString LoginUserName;
QDateTime ServerDate = DateTimeEpoch();
bool LoginOffline = false;
QStringList ResultList;

QDateTime DateTimeEpoch()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

void ResetRunValues()
{
    LoginOk = false;
    LoginUserId.clear();
    LoginUserName.clear();
    ServerDate = DateTimeEpoch();
    LoginOffline = false;
    ResultList.clear();
}
