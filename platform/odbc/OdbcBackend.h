#pragma once

// The Oracle back end over unixODBC. It registers itself for the MSDASQL connection strings;
// this is for the callers that open an ODBC session as such.

#include "data/Backend.h"

namespace platform {

std::unique_ptr<Session> openOdbcSession(const ConnectionString& cs);

} // namespace platform
