#pragma once
// `tagstation --check`: what the market's IT person runs first on a new station. Without a
// window it reads the installation file and Setup.ini, connects to the database, reads the
// server's clock, checks that the tables exist and that the station may write them (a write
// that is rolled back) and opens the configured port, and writes one
// line per step: "OK", "실패" (failed) with the reason, "건너뜀" (skipped, when a step it
// needs failed) or "참고" (a note of what will happen). The installation file's OK line names
// the values taken from defaults; each name in it the station does not read adds a "경고"
// (warning) line with the nearest known name, which does not fail the check. Needs a
// QCoreApplication.
#include <QString>
#include <cstdio>

namespace startup {

// Runs every step, writing the lines to `out`. Returns the exit status: 0 when every step
// holds, 1 otherwise.
int RunCheck(const QString& iniPath, std::FILE* out = stdout);

}  // namespace startup
