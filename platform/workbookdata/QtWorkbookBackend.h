#pragma once

// The workbook-as-database back end. It registers itself for the Jet connection strings in
// Excel mode; this is for the callers that open a workbook session as such.

#include "data/Backend.h"

namespace platform {

std::unique_ptr<Session> openWorkbookSession(const ConnectionString& cs);

} // namespace platform
