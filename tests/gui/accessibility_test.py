#!/usr/bin/python3
"""The Qt window as a screen reader sees it, through AT-SPI on a virtual display.

    accessibility_test.py WINDOW_TEST

WINDOW_TEST --accessibility-probe opens the window with a stored account and an Apply that
reports two steps and succeeds. Read from outside, as Orca reads it: the entries, the show/hide
control and the button carry their names, the status text is a status bar named by its message,
and after the button is pressed (its AT-SPI action) the status bar's name follows each message,
each change raised as a name-change event. Run on a display and a D-Bus session of its own (ctest
does), with Qt's accessibility switched on.
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

TITLE = "Quorvan Phone System Tolvane Provisioning"
READY = "Ready to apply configuration"
STEPS = [
    "Generating provisioning request",
    "Requested provisioning from https://pbx.example/tolvane",
    "Config saved successfully - You can now close this application!",
]
NAMED = [
    ("text", "Phone System Domain"),
    ("text", "SIP Username"),
    ("password text", "SIP Password"),
    ("push button", "Show password"),
    ("push button", "Apply Configuration"),
    ("status bar", READY),
]

failures = []


def fail(message):
    print("FAILED:", message, file=sys.stderr)
    failures.append(message)


def descendants(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for index in range(node.childCount):
        yield from descendants(node.getChildAtIndex(index), depth + 1)


def find_window(process):
    """The window's frame on the desktop, once the program has registered with AT-SPI."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return None
        desktop = pyatspi.Registry.getDesktop(0)
        for application in desktop:
            if application is None or application.get_process_id() != process.pid:
                continue
            for frame in application:
                if frame is not None and frame.name == TITLE:
                    return frame
        time.sleep(0.2)
    return None


def run_loop_until(done, seconds):
    """Runs AT-SPI's event loop until done() holds or the time is up."""
    deadline = time.monotonic() + seconds

    def check():
        if done() or time.monotonic() > deadline:
            pyatspi.Registry.stop()
            return False
        return True

    GLib.timeout_add(50, check)
    pyatspi.Registry.start()


def main():
    environment = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    process = subprocess.Popen([sys.argv[1], "--accessibility-probe"], env=environment,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        window = find_window(process)
        if window is None:
            fail("the window never showed on the AT-SPI bus")
            return
        nodes = list(descendants(window))
        roles = {(node.getRoleName(), node.name) for node in nodes}
        for role, name in NAMED:
            if (role, name) not in roles:
                fail(f"no {role} named '{name}' among {sorted(roles)}")
        status = next((n for n in nodes if n.getRoleName() == "status bar"), None)
        button = next((n for n in nodes if n.getRoleName() == "push button"
                       and n.name == "Apply Configuration"), None)
        if status is None or button is None:
            return

        heard = []

        def on_name_change(event):
            if event.source.getRoleName() == "status bar":
                heard.append(event.source.name)

        pyatspi.Registry.registerEventListener(on_name_change,
                                               "object:property-change:accessible-name")
        action = button.queryAction()
        presses = [i for i in range(action.nActions) if action.getName(i) == "Press"]
        if not presses:
            fail("the button offers no Press action")
            return
        action.doAction(presses[0])
        run_loop_until(lambda: len(heard) >= len(STEPS) and status.name == STEPS[-1], 20)
        # A moment for a change raised twice to arrive too.
        run_loop_until(lambda: False, 0.5)
        pyatspi.Registry.deregisterEventListener(on_name_change,
                                                 "object:property-change:accessible-name")
        if status.name != STEPS[-1]:
            fail(f"after the Apply the status bar is named '{status.name}'")
        # One change per message, the outcome last. (The name is read when the event is
        # handled, which may be after the next message: the steps' own texts are not compared.)
        if len(heard) != len(STEPS) or heard[-1] != STEPS[-1]:
            fail(f"not one name change per message: heard {heard}")
    finally:
        process.kill()
        output, _ = process.communicate()
        if failures:
            print(output, file=sys.stderr)


if __name__ == "__main__":
    main()
    if failures:
        sys.exit(1)
    print("all checks passed")
