"""The editor's windows as a real window manager (openbox on Xvfb) frames and places
them: the about box opens centred over the main window as the user sees both, frames
included, wherever the main window stands; and using the open dialog leaves nothing
under the user's home folder.

Run by CTest with QUILL_EDITOR and QUILL_STATE_TOOL naming the programs under test.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import (ABOUT_TITLE, EDITOR_TITLE, DesktopSession,  # noqa: E402
                             make_state, wait_for)

EDITOR = os.environ.get("QUILL_EDITOR", "")
STATE_TOOL = os.environ.get("QUILL_STATE_TOOL", "")

session = None


def setUpModule():
    global session
    if not (EDITOR and STATE_TOOL):
        raise unittest.SkipTest("QUILL_EDITOR and QUILL_STATE_TOOL name the programs")
    session = DesktopSession()


def tearDownModule():
    if session is not None:
        session.close()


def centre(box):
    left, top, width, height = box
    return (left + width / 2, top + height / 2)


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(parent, name), folder)
                  for parent, folders, files in os.walk(folder) for name in folders + files)


class AboutBoxPlacement(unittest.TestCase):
    def setUp(self):
        self.editor, _ = session.start_editor(EDITOR)
        self.window = session.window(EDITOR_TITLE, self.editor)

    def tearDown(self):
        session.quit_editor(self.editor, self.window)

    def about_box_frame(self):
        """Opens the about box from the menu bar; gives its frame, and closes it."""
        session.activate(self.window)
        session.keys("alt+a")
        box = session.window(ABOUT_TITLE, self.editor)
        frame = session.frame(box)
        session.activate(box)
        session.keys("alt+F4")
        session.window_gone(ABOUT_TITLE, self.editor)
        return frame

    def test_centred_over_the_main_window_wherever_it_stands(self):
        # Where the window opens (centred on the screen), then two places a user might
        # drag it to (xdotool places its client area).
        for place in (None, (40, 60), (700, 500)):
            with self.subTest(place=place):
                if place is not None:
                    session.run(["xdotool", "windowmove", "--sync", self.window] +
                                [str(n) for n in place])
                    wait_for("the main window at %s" % (place,),
                             lambda: session.client_area(self.window)[:2] == place)
                main = session.frame(self.window)
                about = self.about_box_frame()
                (main_x, main_y), (about_x, about_y) = centre(main), centre(about)
                self.assertLessEqual(abs(about_x - main_x), 1, (main, about))
                self.assertLessEqual(abs(about_y - main_y), 1, (main, about))
                self.assertEqual(about[2:], (255 + main[2] - 249, 199 + main[3] - 246),
                                 "the about box's client area is 255 by 199")


class NothingKeptBetweenRuns(unittest.TestCase):
    def test_the_open_dialog_leaves_the_home_folder_as_it_was(self):
        folder = session.scratch()
        state = make_state(STATE_TOOL, folder, [])
        editor, home = session.start_editor(EDITOR)
        window = session.window(EDITOR_TITLE, editor)
        # Once confirmed, once cancelled, as a user would.
        session.open_state(editor, window, state)
        session.activate(window)
        session.keys("ctrl+o")
        dialog = session.window("Open", editor)
        session.activate(dialog)
        session.keys("Escape")
        session.window_gone("Open", editor)
        self.assertEqual(session.quit_editor(editor, window), 0)
        self.assertEqual(files_under(home), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
