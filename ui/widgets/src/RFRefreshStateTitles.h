#pragma once
// What the controls with a title per state share: the state label made on
// first use, and looking up the title kept for a state.
//
// Main thread.

#include <ui_widgets/RFRefreshConst.h>

#include <platform_uikit/UILabel.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace rf_detail {

// The label in `slot`; made and added to `host` on first use.
const std::shared_ptr<UILabel>& stateLabelIn(UIView& host, std::shared_ptr<UILabel>& slot);
// The title kept for `state`; nothing when none was set.
std::optional<std::string> titleFor(const std::map<int64_t, std::string>& titles, RFRefreshState state);

}  // namespace rf_detail
