#pragma once

#include <QFont>

namespace quill::ui {

// The faces that stand in for the ones the windows were laid out for, both from Debian's
// fonts-paratype. PT Sans at 8 points sets every label inside the box the layout gives
// it; PT Sans Narrow Bold is the heavy condensed face of the about box.
QFont defaultFont();                // the 8-point face of every page text
QFont headerFont();                 // the 12-point page headers
QFont tabFont();                    // the narrow cut for the seven tab captions
QFont aboutFont(double pointSize);  // heavy condensed, white on black

}  // namespace quill::ui
