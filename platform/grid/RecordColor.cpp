#include "RecordColor.h"

namespace platform {

QColor recordNumberColor(int recordNumber)
{
    // The signed remainder: -1 % 2 is -1, which is not 0, so -1 is red like the odd numbers.
    return recordNumber % 2 == 0 ? QColor(0, 0, 255) : QColor(255, 0, 0);
}

} // namespace platform
