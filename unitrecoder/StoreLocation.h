#pragma once

#include <QString>
#include <functional>

// Where unitrecoder keeps its store "ysdw.mdb". A store in the folder the program is started in
// is used, as it always was. Where there is none, the store is made there too, unless that
// folder cannot be written or is the program's own (an installed copy, or a zip unpacked and
// started by double-click, whose folder holds programs and not a user's data): then it lives in
// the user's data folder, which the program makes when missing.
namespace unitrecoder::storelocation {

extern const char* const StoreFileName; // "ysdw.mdb"

// The user's data folder: %APPDATA%\unitrecoder on Windows, ~/.local/share/unitrecoder
// (XDG_DATA_HOME) elsewhere.
QString userDataFolder();

// The rule itself; `writable` says whether files can be made in a folder. Returns an absolute path.
QString choose(const QString& startFolder, const QString& programFolder, const QString& userData,
               const std::function<bool(const QString&)>& writable);

// True when a file can be made in `folder` (tried, as permission bits say little).
bool canCreateFilesIn(const QString& folder);

// The store for this process: started in the current directory, the executable's folder as
// the program's own. Makes the user's data folder when the store is to live there.
QString storePath();

} // namespace unitrecoder::storelocation
