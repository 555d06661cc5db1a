#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace quill::ui {

// A picture of the editor's own artwork by its name, such as "hero" or "editor-16".
QPixmap artPixmap(const QString& name);

// An icon of the editor's own artwork, from its 16 and 32 pixel images.
QIcon artIcon(const QString& name);

}  // namespace quill::ui
