#pragma once

#include <QColor>

namespace platform {

// Text colour of a grid row by its record number: even numbers blue, odd numbers and -1
// (the row being appended) red, so neighbouring records are told apart at a glance.
QColor recordNumberColor(int recordNumber);

} // namespace platform
