#pragma once
// tagstation --journal: what a station's journal holds (waiting, sent, conflicts and how they
// were resolved), printed without opening a window, as a table or as CSV.
#include <QString>
#include <cstdio>

namespace startup {

// The status of a damaged journal listed as far as it could be read.
constexpr int DamagedStatus = 3;

// Prints the journal file at `path`: every entry in the order it was made, then a count per
// state. Returns 0, or 1 (with a line on `err` naming it) when the journal cannot be read: its
// folder missing or closed to this user, the file closed to this user, or no journal. A
// missing file in a folder that can be read is an empty journal. A damaged journal (see
// journal::Journal::Problems()) is listed as far as it can be read, an entry whose check fails
// marked "(손상)", what is wrong said on `err`, and DamagedStatus returned.
int PrintJournal(const QString& path, bool csv, std::FILE* out, std::FILE* err);

}  // namespace startup
