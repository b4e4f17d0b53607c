/*
 * Makes a control's state label on first request, adding it to its host once, and looks up the
 * title stored for a state.
 */
#include "RFRefreshStateTitles.h"

#include <ui_widgets/RFRefreshLabel.h>

namespace rf_detail {

const std::shared_ptr<UILabel>& stateLabelIn(UIView& host, std::shared_ptr<UILabel>& slot) {
    if (!slot) {
        slot = rf_label();
        host.addSubview(slot);
    }
    return slot;
}

std::optional<std::string> titleFor(const std::map<int64_t, std::string>& titles, RFRefreshState state) {
    auto it = titles.find(state);
    if (it == titles.end()) return std::nullopt;
    return it->second;
}

}  // namespace rf_detail
