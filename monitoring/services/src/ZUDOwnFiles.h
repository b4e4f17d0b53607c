#pragma once
// The kit's own-file helpers moved to the public headers; sources of this folder keep
// including them by this name.
#include <monitoring_services/ZUDOwnFiles.h>
