#pragma once
// What the program does before its first window: Qt's Korean texts and the installation file.
#include "config/InstallConfig.h"

#include <optional>

class QCoreApplication;

namespace startup {

// Installs Qt's own Korean translation (qtbase_ko), so the toolkit's own texts are Korean too.
// Returns false when it could not be found.
bool LoadKoreanTranslation(QCoreApplication& app);

// Lines longer than `width` characters, shortened in the middle (with " … ").
QString ShortenLines(const QString& text, int width = 90);

// Reads the installation file and checks what can be checked before the first query (a
// SQLite database file that does not exist: the station never creates one). On a problem it
// writes the detail to stderr, shows it in an error box and gives nothing back.
std::optional<InstallConfig> LoadInstallation(const QString& path = InstallConfig::DefaultPath());

} // namespace startup
