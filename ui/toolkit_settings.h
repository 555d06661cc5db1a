#pragma once

namespace quill::ui {

// Keeps Qt's own dialogs from remembering anything between runs. Qt's file dialog saves
// its history, its last folder and its view as user settings of the organisation
// "QtProject" whenever one is destroyed, and nothing turns that off; the editor keeps no
// settings of its own, and none of its toolkit's either. The user-scope settings path
// is pointed at a place under which no file can be made, so those saves change nothing
// and the next dialog starts from Qt's defaults. Call before the first dialog is built.
void keepNoToolkitSettings();

}  // namespace quill::ui
