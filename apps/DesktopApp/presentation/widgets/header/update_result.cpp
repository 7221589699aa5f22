#include "presentation/widgets/header/update_result.hpp"

namespace sopora {

void showUpdateResult(QWidget*, const std::optional<UpdateInfo>&, const QString&, std::function<void()> onClosed) {
    // Replaced by the update dialogs.
    if (onClosed) {
        onClosed();
    }
}

}  // namespace sopora
