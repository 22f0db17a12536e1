#pragma once
// Bindings and audit rows as the workflow tests compare them: "tag:receive/carcass:half".
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

// The rows of a statement selecting tag_no, receive_no, mt_no and lr_gb, in its order.
inline QStringList TagRows(const QSqlDatabase& db, const QString& select)
{
    QStringList out;
    QSqlQuery q(db);
    q.exec(select);
    while (q.next())
        out << QStringLiteral("%1:%2/%3:%4")
                   .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString());
    return out;
}
