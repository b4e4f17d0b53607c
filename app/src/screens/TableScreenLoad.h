#pragma once
// The end of a table screen's catalogue load, common to every such screen.
//
// Main thread (it touches the table and the progress overlay).

#include <platform_runtime/NSError.h>
#include <platform_runtime/Value.h>
#include <platform_uikit/UITableView.h>

// Stops the table's pull-to-refresh header, takes the progress overlay down and reports a
// missing connection (other errors pass silently). True when there is a document to read:
// no error and not an empty answer.
[[nodiscard]] bool endTableScreenLoad(UITableView& table, const Value& document, const NSErrorPtr& error);
