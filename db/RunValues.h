#pragma once
// Values kept for the whole run once the operator has logged in.
#include <QDateTime>
#include <QString>
#include <QStringList>

extern bool LoginOk;           // outcome of the login screen
extern QString LoginUserId;    // per_cd of the logged-in user
extern QString LoginUserName;  // per_nm of the logged-in user
extern QDateTime ServerDate;   // the server's date and time read after login
// The operator logged in from this station's own record while the server did not answer
// ([database] offline=journal): ServerDate is then the station's clock, the one time it is not
// the server's.
extern bool LoginOffline;
extern QStringList ResultList;  // values of the latest QueryToList, row by row

// The date-time epoch (1899-12-30 00:00), ServerDate before it is read.
QDateTime DateTimeEpoch();
// Back to the initial values (start of a run; tests).
void ResetRunValues();
