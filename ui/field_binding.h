#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>
#include <functional>
#include <vector>

#include "record/editor_fields.h"
#include "record/member_filter.h"

class QWidget;

namespace quill::ui {

class ControlIndex;

// Ties every member of EditorFields to the widget of the same name under root. The
// record holds the one copy of each value: an edit goes into the member through its own
// rules at once, and refresh() puts the members' values on screen after a load or a save.
class FieldBinding : public QObject {
  Q_OBJECT

 public:
  // controls holds the widgets under root by name.
  FieldBinding(EditorFields& fields, QWidget* root, const ControlIndex& controls);

  // Puts the members' values on screen; the edits since the last refresh are forgotten.
  void refresh();

  // The members the user edited since the last refresh, whatever value they hold now.
  const MemberFilter& edited() const { return m_edited; }

 private:
  // Notes that the user edited the member that a control stands for.
  using EditNote = std::function<void()>;

  void bind(QWidget* widget, TextMember& member, EditNote edited);
  void bind(QWidget* widget, ListSelection& member, EditNote edited);
  void bind(QWidget* widget, bool& member, EditNote edited);
  void bind(QWidget* widget, MedallionToggle& member, EditNote edited);

  std::vector<std::function<void()>> m_refreshers;
  QHash<const InventoryList*, QStringList> m_entryTexts;
  MemberFilter m_edited = MemberFilter::none();
  bool m_refreshing = false;
  bool m_writingBack = false;
};

}  // namespace quill::ui
