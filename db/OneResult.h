#pragma once
// The rule of a driver that allows one active result set per connection (FreeTDS), kept for
// the connection of that name: with it on, a statement, a transaction start or a commit while
// another SqlQuery on the connection still holds rows (it ran a query and has not been let go)
// fails with DbError naming both statements, as FreeTDS refuses it ("Connection is busy with
// results for another command"). Off unless turned on (the tests hold the station to it on the
// drivers that allow more). The connection (Dm_F.h) and the statement layer (Sql.h) both keep it.
#include <QString>

void SetOneResultSetRule(const QString& connectionName, bool on);
// Throws that DbError when the rule is on for the connection and a statement's rows are open
// there (`what` names what was about to run).
void CheckNoOpenResult(const QString& connectionName, const QString& what);

namespace oneresult {
// `holder` (a statement) is about to run `what` on the connection: throws that DbError while
// another holder's rows are open there.
void Check(const QString& connectionName, const void* holder, const QString& what);
// The holder's rows of `statement` are open on the connection, or let go.
void NoteOpen(const QString& connectionName, const void* holder, const QString& statement);
void NoteClosed(const QString& connectionName, const void* holder);
}  // namespace oneresult
