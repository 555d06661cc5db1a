"""What a screen reader learns of the editor over the real accessibility bus (AT-SPI),
with a state loaded through the real open dialog: on every page, each control's name
and what it holds. A slot keeps its own name whatever entry it holds, and gives the
entry as its description; a field gives the value the file holds.

Run by CTest with QUILL_EDITOR and QUILL_STATE_TOOL naming the programs under test.
"""

import json
import os
import subprocess
import sys
import unittest
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import DEADLINE, EDITOR_TITLE, DesktopSession, make_state, wait_for  # noqa: E402

EDITOR = os.environ.get("QUILL_EDITOR", "")
STATE_TOOL = os.environ.get("QUILL_STATE_TOOL", "")

# Slots to fill, by list: every third slot stays empty, the others take entries of their
# list that differ from slot to slot.
ENTRY_CODES = {
    "cboItems": [16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26] + list(range(50, 62)),
    "cboWeapons": [128, 129, 130, 131, 132, 133, 134, 136, 137, 139, 140, 141],
    "cboArmors": [160, 161, 162, 163, 164, 165, 166, 168, 169, 170, 171, 172],
}

# The name each slot is known by, by list and index.
SLOT_NAMES = (
    [("cboItems", n, "Normal item slot %d" % (n + 1)) for n in range(11)]
    + [("cboItems", n, "Scenario item slot %d" % (n - 10)) for n in range(11, 23)]
    + [("cboWeapons", n, "Weapon slot %d" % (n + 1)) for n in range(12)]
    + [("cboArmors", n, "Armor slot %d" % (n + 1)) for n in range(12)]
)

# The Hero page's text boxes: the name each is heard by, and its member.
HERO_FIELDS = [
    ("Level:", "txtLevel"), ("HP:", "txtHPL"), ("Maximum HP", "txtHPR"),
    ("+ Strength:", "txtPStr"), ("+ Defense:", "txtPDef"), ("Strength:", "txtStr"),
    ("Defense:", "txtDefense"), ("Luck:", "txtLuck"), ("Gold:", "txtGold"),
    ("Magistones:", "txtMagStones"),
]

PAGES = ["Hero page", "Items page", "Scenario items page", "Weapons page", "Armors page",
         "Magic page", "Misc. page"]

session = None
pyatspi = None


def setUpModule():
    global session, pyatspi
    if not (EDITOR and STATE_TOOL):
        raise unittest.SkipTest("QUILL_EDITOR and QUILL_STATE_TOOL name the programs")
    session = DesktopSession()
    # pyatspi finds the accessibility bus through the session bus when it is imported.
    session.apply_to_this_process()
    # pyatspi and GObject's importer warn of their own deprecated calls; not ours.
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    warnings.filterwarnings("ignore", category=ImportWarning)
    import pyatspi as module
    pyatspi = module


def tearDownModule():
    if session is not None:
        session.close()


def descendants(accessible):
    for child in accessible:
        if child is None:
            continue
        yield child
        # A list's entries are the drop-down's rows, not controls of the page.
        if child.getRoleName() != "list":
            yield from descendants(child)


def text_of(accessible):
    text = accessible.queryText()
    return text.getText(0, text.characterCount)


def is_checked(accessible):
    return accessible.getState().contains(pyatspi.STATE_CHECKED)


def editor_frame(editor):
    """The editor's main window on the bus, once its pages are complete."""
    for application in pyatspi.Registry.getDesktop(0):
        if application is None or application.get_process_id() != editor.pid:
            continue
        for frame in application:
            if frame is not None and frame.name == EDITOR_TITLE and any(
                    page is not None and page.name == "Misc. page"
                    for part in frame if part is not None for page in part):
                return frame
    return None


def find(root, name, role):
    """The one control of this role under root with this name, or None."""
    found = [a for a in descendants(root) if a.name == name and a.getRoleName() == role]
    return found[0] if len(found) == 1 else None


class ScreenReaderView(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = session.scratch()
        assignments = []
        for family, codes in ENTRY_CODES.items():
            for index, code in enumerate(codes):
                value = "" if index % 3 == 2 else str(code)
                assignments.append("%s[%d]=%s" % (family, index, value))
        cls.state = make_state(STATE_TOOL, cls.folder, assignments)
        cls.stored = json.loads(subprocess.run([STATE_TOOL, "show", "--json", cls.state],
                                               check=True, capture_output=True, text=True,
                                               timeout=DEADLINE).stdout)
        cls.editor, cls.home = session.start_editor(EDITOR)
        cls.window = session.window(EDITOR_TITLE, cls.editor)
        cls.frame = wait_for("the editor on the accessibility bus", cls.find_frame)
        session.open_state(cls.editor, cls.window, cls.state)
        cls.pages = {}
        for page in PAGES:
            found = [a for a in descendants(cls.frame) if a.name == page]
            cls.pages[page] = found[0] if found else None
        # The load has been shown once the Hero page's first box holds the file's level.
        wait_for("the loaded state on screen", lambda: cls.control(
            "Hero page", "Level:", "text") is not None and text_of(
                cls.control("Hero page", "Level:", "text")) == cls.stored["txtLevel"])

    @classmethod
    def tearDownClass(cls):
        session.quit_editor(cls.editor, cls.window)

    @classmethod
    def find_frame(cls):
        return editor_frame(cls.editor)

    @classmethod
    def control(cls, page, name, role):
        return find(cls.pages[page], name, role)

    def test_every_page_is_on_the_bus(self):
        for page in PAGES:
            self.assertIsNotNone(self.pages[page], page)

    def test_slots_keep_their_names_and_describe_their_entries(self):
        pages = {"Normal": "Items page", "Scenario": "Scenario items page",
                 "Weapon": "Weapons page", "Armor": "Armors page"}
        filled = 0
        for family, index, name in SLOT_NAMES:
            with self.subTest(slot=name):
                slot = self.control(pages[name.split()[0]], name, "combo box")
                self.assertIsNotNone(slot, "one list is named " + name)
                entry = self.stored[family][index] or ""
                self.assertEqual(slot.description, entry)
                filled += 1 if entry else 0
        self.assertEqual(filled, 16 + 8 + 8, "the state fills every slot but every third one")

    def test_fields_give_the_files_values(self):
        for name, member in HERO_FIELDS:
            with self.subTest(field=name):
                box = self.control("Hero page", name, "text")
                self.assertIsNotNone(box, "one text box is named " + name)
                self.assertEqual(text_of(box), self.stored[member])
        self.assertEqual(is_checked(self.control("Hero page", "Status Ok", "check box")),
                         bool(self.stored["chkStatus"]))
        for row in range(10):
            number = (row + 1) % 10
            with self.subTest(magic=number):
                count = self.control("Magic page", "Magic #%d count" % number, "text")
                self.assertEqual(text_of(count), self.stored["txtMagic"][row])
                have = self.control("Magic page", "Have it (Magic #%d)" % number, "check box")
                self.assertEqual(is_checked(have), bool(self.stored["chkMagic"][row]))
        for k in range(5):
            special = self.control("Misc. page", "Have Special Item #%d" % (k + 1), "check box")
            self.assertEqual(is_checked(special), bool(self.stored["chkSItems"][k]))
        button = self.control("Misc. page", "All Medalions            " + self.stored["cmdMed"],
                              "push button")
        self.assertIsNotNone(button)

    def test_no_two_controls_sound_alike(self):
        names = [a.name for page in PAGES for a in descendants(self.pages[page])
                 if a.getRoleName() in ("text", "combo box", "check box", "push button",
                                        "scroll bar")]
        self.assertEqual(len(names), 10 + 1 + 23 + 12 + 12 + 20 + 1 + 6)
        self.assertEqual(sorted(set(names)), sorted(names))



class PickedEntry(unittest.TestCase):
    """A user picks an entry in an empty slot: the screen reader hears of the new entry
    and the slot keeps its name."""

    def setUp(self):
        self.editor, _ = session.start_editor(EDITOR)
        self.window = session.window(EDITOR_TITLE, self.editor)
        self.frame = wait_for("the editor on the accessibility bus",
                              lambda: editor_frame(self.editor))

    def tearDown(self):
        session.quit_editor(self.editor, self.window)

    def test_a_picked_entry_is_announced_and_the_name_stays(self):
        from gi.repository import GLib
        slot = find(self.frame, "Weapon slot 3", "combo box")
        self.assertEqual(slot.description, "", "a new window's slots are empty")
        heard = []

        def listen(event):
            if event.source.name == "Weapon slot 3":
                heard.append(event.source.description)

        def announced():
            while GLib.MainContext.default().iteration(False):
                pass
            return bool(heard) and heard[-1] != ""

        event = "object:property-change:accessible-description"
        pyatspi.Registry.registerEventListener(listen, event)
        try:
            session.activate(self.window)
            session.keys("ctrl+Tab", "ctrl+Tab", "ctrl+Tab")  # from Hero to Weapons
            slot.queryComponent().grabFocus()
            wait_for("the focus in Weapon slot 3",
                     lambda: slot.getState().contains(pyatspi.STATE_FOCUSED))
            session.keys("Down")
            wait_for("the picked entry announced", announced)
        finally:
            pyatspi.Registry.deregisterEventListener(listen, event)
        first = "%d-" % ENTRY_CODES["cboWeapons"][0]
        self.assertTrue(heard[-1].startswith(first), heard)
        self.assertEqual(slot.name, "Weapon slot 3")
        self.assertTrue(slot.description.startswith(first))


if __name__ == "__main__":
    unittest.main(verbosity=2)
