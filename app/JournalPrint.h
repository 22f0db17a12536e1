#pragma once
// tagstation --journal: what a station's journal holds (waiting, sent, conflicts and how they
// were resolved), printed without opening a window, as a table or as CSV.
#include <QString>
#include <cstdio>

namespace startup {

// Prints the journal file at `path`: every entry in the order it was made, then a count per
// state. Returns 0, or 1 (with a line on `err`) when the file cannot be read; a missing file is
// an empty journal.
int PrintJournal(const QString& path, bool csv, std::FILE* out, std::FILE* err);

}  // namespace startup
