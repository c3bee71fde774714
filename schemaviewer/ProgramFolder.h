#pragma once

#include <QString>
#include <functional>

// The folder schemaviewer keeps tnsnames.ora and table.mdb in, ending in a separator: the
// executable's folder, or, where that cannot be written (an installed program), the per-user
// data folder, so that both files can always be written. Tests put each run in its own
// folder with setOverride().
namespace schemaviewer::programfolder {

QString path();
void setOverride(const QString& folder); // empty restores the real choice

// The choice itself: `executableFolder` when `writable` says so, else `userDataFolder`.
QString choose(const QString& executableFolder, const QString& userDataFolder,
               const std::function<bool(const QString&)>& writable);

// Makes the program folder the current directory (the files are named by bare names).
// Returns the folder.
QString enter();

} // namespace schemaviewer::programfolder
