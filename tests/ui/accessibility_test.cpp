// What assistive tools such as screen readers learn of the windows, read through Qt's
// accessibility interface as they read it: each field's name and the label that names
// it, and a name of its own for every control that shows no caption.
#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QSet>

#include "fixtures.h"
#include "frm_about.h"
#include "shown_editor.h"
#include "tab_strip.h"

using quill::testing::ShownEditor;

namespace {

QAccessibleInterface* accessible(QObject* object) {
  return QAccessible::queryAccessibleInterface(object);
}

// The objects that relations() gives for one relation, by objectName.
QStringList related(QAccessibleInterface* interface, QAccessible::Relation relation) {
  QStringList names;
  for (const auto& [other, kind] : interface->relations(relation))
    if (kind & relation) names << other->object()->objectName();
  return names;
}

}  // namespace

class AccessibilityTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QVERIFY(quill::testing::noWindowLeftOpen()); }

  // A field with a label is announced by the label's caption and related to it both
  // ways; every other control has a name of its own. Slots count from 1 in index order,
  // the order the focus meets them; magic rows go by the number their label shows.
  void controlsAreNamed_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    const QStringList hero{"txtLevel",   "txtHPL",  "txtPStr", "txtPDef",     "txtStr",
                           "txtDefense", "txtLuck", "txtGold", "txtMagStones"};
    const QStringList captions{"Level:",   "HP:",   "+ Strength:", "+ Defense:", "Strength:",
                               "Defense:", "Luck:", "Gold:",       "Magistones:"};
    for (qsizetype i = 0; i < hero.size(); ++i)
      QTest::newRow(qPrintable(hero[i]))
          << hero[i] << captions[i] << QStringLiteral("lblEditor(%1)").arg(i);
    QTest::newRow("txtHPR, the right HP box") << "txtHPR"
                                              << "Maximum HP" << QString();
    QTest::newRow("first magic row") << "txtMagic(0)"
                                     << "Magic #1 count"
                                     << "lblEditor(9)";
    QTest::newRow("ninth magic row") << "txtMagic(8)"
                                     << "Magic #9 count"
                                     << "lblEditor(17)";
    QTest::newRow("tenth magic row is magic 0") << "txtMagic(9)"
                                                << "Magic #0 count"
                                                << "lblEditor(18)";
    QTest::newRow("its Have it box") << "chkMagic(9)"
                                     << "Have it (Magic #0)" << QString();
    QTest::newRow("first normal item") << "cboItems(0)"
                                       << "Normal item slot 1" << QString();
    QTest::newRow("last normal item") << "cboItems(10)"
                                      << "Normal item slot 11" << QString();
    QTest::newRow("scenario item at the bottom right, first in focus")
        << "cboItems(11)"
        << "Scenario item slot 1" << QString();
    QTest::newRow("scenario item at the top left, last in focus")
        << "cboItems(22)"
        << "Scenario item slot 12" << QString();
    QTest::newRow("first weapon") << "cboWeapons(0)"
                                  << "Weapon slot 1" << QString();
    QTest::newRow("last weapon") << "cboWeapons(11)"
                                 << "Weapon slot 12" << QString();
    QTest::newRow("first armor") << "cboArmors(0)"
                                 << "Armor slot 1" << QString();
    QTest::newRow("last armor") << "cboArmors(11)"
                                << "Armor slot 12" << QString();
    QTest::newRow("scroller") << "VScroll1"
                              << "Magic list scroller" << QString();
    QTest::newRow("tab strip, by its selected tab") << "tbsOptions"
                                                    << "Hero" << QString();
    QTest::newRow("scenario items page") << "picOptions(2)"
                                         << "Scenario items page" << QString();
    QTest::newRow("hero picture") << "Image1"
                                  << "Hero picture (decoration)" << QString();
    QTest::newRow("a check box keeps its caption") << "chkStatus"
                                                   << "Status Ok" << QString();
  }
  void controlsAreNamed() {
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QString, label);
    ShownEditor shown;
    QWidget* widget = shown.control(control);
    QVERIFY(widget != nullptr);
    QAccessibleInterface* field = accessible(widget);
    QVERIFY(field != nullptr);
    QCOMPARE(field->text(QAccessible::Name), name);

    const QStringList labels = label.isEmpty() ? QStringList() : QStringList{label};
    QCOMPARE(related(field, QAccessible::Label), labels);
    if (!label.isEmpty()) {
      // The captions carry no access key, and naming a field by one gives it none.
      QCOMPARE(field->text(QAccessible::Accelerator), QString());
      QAccessibleInterface* caption = accessible(shown.control(label));
      QCOMPARE(related(caption, QAccessible::Labelled), QStringList{control});
      QCOMPARE(caption->text(QAccessible::Name), shown.control<QLabel>(label)->text());
    }
  }

  // A screen reader user moving through the window hears a name at every stop, and no
  // two stops sound alike; every caption of the label array names a field.
  void everyFocusStopHasANameOfItsOwn() {
    ShownEditor shown;
    QVERIFY(shown.ready());
    QSet<QString> heard;
    int stops = 0;
    for (QWidget* widget : shown.editor.centralWidget()->findChildren<QWidget*>()) {
      if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isVisible()) continue;
      ++stops;
      const QString name = accessible(widget)->text(QAccessible::Name);
      QVERIFY2(!name.trimmed().isEmpty(), qPrintable(widget->objectName()));
      QVERIFY2(!heard.contains(name), qPrintable(widget->objectName() + " sounds like another"));
      heard.insert(name);
    }
    QCOMPARE(stops, 1 + 11 + 23 + 12 + 12 + 2 * 10 + 1 + 6);
    for (int n = 0; n <= 18; ++n) {
      const auto* label = shown.control<QLabel>(QStringLiteral("lblEditor(%1)").arg(n));
      QVERIFY2(label->buddy() != nullptr, qPrintable(label->objectName()));
    }
  }

  // A label that names a field draws just as the same caption does without a field to
  // name: no access key is underlined and no ampersand goes missing.
  void namingLabelsDrawLikePlainLabels() {
    ShownEditor shown;
    QVERIFY(shown.ready());
    int labels = 0;
    for (QLabel* label : shown.editor.centralWidget()->findChildren<QLabel*>()) {
      if (label->buddy() == nullptr) continue;
      ++labels;
      QLabel plain(label->text(), label->parentWidget());
      plain.setGeometry(label->geometry());
      QVERIFY2(plain.grab().toImage() == label->grab().toImage(), qPrintable(label->objectName()));
    }
    QCOMPARE(labels, 19);
  }

  // A slot is known by its own name whatever it holds; the entry it holds is its value
  // and its description, also once the user picks another one or clears it.
  void filledSlotsKeepTheirNames() {
    struct Family {
      const char* control;
      std::size_t first;
      std::size_t count;
      const char* name;
    };
    const Family families[] = {{"cboItems", 0, 11, "Normal item slot %1"},
                               {"cboItems", 11, 12, "Scenario item slot %1"},
                               {"cboWeapons", 0, 12, "Weapon slot %1"},
                               {"cboArmors", 0, 12, "Armor slot %1"}};
    // Every third slot stays empty; the others hold entries that differ from slot to slot.
    quill::EditorFields stored;
    quill::forEachMember(
        stored, [](std::string_view, std::optional<std::size_t> index, auto& member) {
          if constexpr (std::is_same_v<std::decay_t<decltype(member)>, quill::ListSelection>)
            if (*index % 3 != 2) member.select((*index * 7 + 3) % member.list().size());
        });
    quill::testing::StateOnDisk state;
    quill::Process::SaveState(stored, state.pathText());

    ShownEditor shown;
    QVERIFY(shown.ready());
    shown.dialog->answers.push_back(QString::fromStdString(state.pathText()));
    shown.editor.open();
    int filled = 0;
    for (const Family& family : families) {
      for (std::size_t n = 0; n < family.count; ++n) {
        const QString control = QStringLiteral("%1(%2)").arg(family.control).arg(family.first + n);
        const QString name = QString::fromLatin1(family.name).arg(n + 1);
        auto* list = shown.control<QComboBox>(control);
        QVERIFY2(list != nullptr, qPrintable(control));
        QAccessibleInterface* slot = accessible(list);
        const QString entry = list->currentText();
        filled += entry.isEmpty() ? 0 : 1;
        QCOMPARE(slot->role(), QAccessible::ComboBox);
        QCOMPARE(slot->text(QAccessible::Name), name);
        QCOMPARE(slot->text(QAccessible::Value), entry);
        QCOMPARE(slot->text(QAccessible::Description), entry);
        QCOMPARE(slot->childCount(), 1);
        QCOMPARE(slot->child(0)->object(), static_cast<QObject*>(list->view()));
      }
    }
    QCOMPARE(filled, 16 + 8 + 8);

    auto* weapon = shown.control<QComboBox>(QStringLiteral("cboWeapons(11)"));
    QAccessibleInterface* slot = accessible(weapon);
    weapon->setFocus();
    QTest::keyClick(weapon, Qt::Key_Down);
    QVERIFY(!weapon->currentText().isEmpty());
    QCOMPARE(slot->text(QAccessible::Name), QStringLiteral("Weapon slot 12"));
    QCOMPARE(slot->text(QAccessible::Description), weapon->currentText());
    weapon->setCurrentIndex(-1);
    QCOMPARE(slot->text(QAccessible::Name), QStringLiteral("Weapon slot 12"));
    QCOMPARE(slot->text(QAccessible::Description), QString());
  }

  void aboutTextIsNamed() {
    quill::frmAbout box(nullptr);
    auto* text = box.findChild<QWidget*>(QStringLiteral("txtAbout"));
    QCOMPARE(accessible(text)->text(QAccessible::Name), QStringLiteral("Versions and credits"));
  }
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
