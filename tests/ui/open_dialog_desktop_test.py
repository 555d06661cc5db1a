"""Runs the open dialog's test program (its path is the first argument, any test
functions to run the others) on a desktop of its own
(Xvfb, openbox and a session bus, see desktop_session) with Qt's X11 platform, so that its
typing checks run with real key events; its exit status is this script's.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import DesktopSession  # noqa: E402


def main():
    if len(sys.argv) < 2:
        print("usage: open_dialog_desktop_test.py TEST_PROGRAM [TEST_FUNCTION...]",
              file=sys.stderr)
        return 2
    with DesktopSession() as session:
        env = dict(session.env, HOME=session.scratch(), QT_QPA_PLATFORM="xcb")
        for name in ("QUILL_DIALOG_SHOT",):
            if name in os.environ:
                env[name] = os.environ[name]
        return subprocess.run(sys.argv[1:], env=env, timeout=280, check=False).returncode


if __name__ == "__main__":
    sys.exit(main())
