#pragma once

#include <QObject>
#include <functional>
#include <vector>

#include "record/editor_fields.h"

class QWidget;

namespace quill::ui {

// Ties every member of EditorFields to the widget of the same name under root. The
// record holds the one copy of each value: an edit goes into the member through its own
// rules at once, and refresh() puts the members' values on screen after a load or a save.
class FieldBinding : public QObject {
  Q_OBJECT

 public:
  FieldBinding(EditorFields& fields, QWidget* root);

  void refresh();

 private:
  void bind(QWidget* widget, TextMember& member);
  void bind(QWidget* widget, ListSelection& member);
  void bind(QWidget* widget, bool& member);
  void bind(QWidget* widget, MedallionToggle& member);

  std::vector<std::function<void()>> m_refreshers;
  bool m_refreshing = false;
  bool m_writingBack = false;
};

}  // namespace quill::ui
