#pragma once

// The catalog routines: whether a connection's table list holds a name (ASCII letters
// compared without case), and the name at a 1-based position of the list.

#include <QString>

namespace platform {
class Connection;
}

bool HasTable(platform::Connection& connection, const QString& name);
QString SheetNameAt(platform::Connection& connection, int position);
extern const QString NoSheetName; // "Nulsheet_Nulsheet": SheetNameAt found nothing there
