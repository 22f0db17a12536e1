#pragma once
// Values kept for the whole run once the operator has logged in.
#include <QDateTime>
#include <QString>
#include <QStringList>

extern bool LoginOk;            // outcome of the login screen
extern QString LoginUserId;     // per_cd of the logged-in user
extern QString LoginUserName;   // per_nm of the logged-in user
extern QDateTime ServerDate;    // the server's date and time read after login
extern QStringList ResultList;  // values of the latest QueryToList, row by row

// The date-time epoch (1899-12-30 00:00), ServerDate before it is read.
QDateTime DateTimeEpoch();
// Back to the initial values (start of a run; tests).
void ResetRunValues();
