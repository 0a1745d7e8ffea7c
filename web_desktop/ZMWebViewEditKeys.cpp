/*
 * Maps Ctrl key presses to edit actions. Copy and select-all run inside the call, while cut and
 * paste each wait in a slot of their own, so a pending cut and a pending paste do not replace each
 * other.
 */
#include "web_desktop/ZMWebViewEditKeys.h"

ZMWebViewEditKeys::ZMWebViewEditKeys(std::function<void(Action)> perform)
    : perform_(std::move(perform)) {}

bool ZMWebViewEditKeys::performKeyEquivalent(char key, bool control) {
    if (!control) return false;
    switch (key) {
        case 'x':
            cut_.schedule(kDelayedActionSeconds, [this] { perform_(Action::Cut); });
            return true;
        case 'c':
            perform_(Action::Copy);
            return true;
        case 'v':
            paste_.schedule(kDelayedActionSeconds, [this] { perform_(Action::Paste); });
            return true;
        case 'a':
            perform_(Action::SelectAll);
            return true;
        default:
            return false;
    }
}
