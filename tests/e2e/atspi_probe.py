#!/usr/bin/env python3
"""What assistive technologies see of a running program, read over the AT-SPI bus.

    atspi_probe.py tree PID
        Prints the accessible objects of the program with that process id as one JSON list,
        each object with its depth, role, name, states and text (null without a text
        interface). Waits for the program to join the bus.
    atspi_probe.py checked PID NAME VALUE
        Prints "listening" once it listens, then waits for the object named NAME to report
        that its checked state became VALUE (1 or 0). Exits 0 when it did.

Either exits 2 when nothing came within the deadline.
"""

import json
import sys
import time

import pyatspi
from gi.repository import GLib

DEADLINE_SECONDS = 60


def find_application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    end = time.monotonic() + DEADLINE_SECONDS
    while time.monotonic() < end:
        for application in desktop:
            if application is not None and application.get_process_id() == pid:
                return application
        time.sleep(0.1)
    return None


def text_of(accessible):
    try:
        text = accessible.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, -1)


def tree(pid):
    application = find_application(pid)
    if application is None:
        return 2
    objects = []

    def walk(accessible, depth):
        objects.append({
            "depth": depth,
            "role": accessible.getRoleName(),
            "name": accessible.name,
            "states": sorted(pyatspi.stateToString(s) for s in accessible.getState().getStates()),
            "text": text_of(accessible),
        })
        for child in accessible:
            if child is not None:
                walk(child, depth + 1)

    walk(application, 0)
    json.dump(objects, sys.stdout)
    print()
    return 0


def checked(pid, name, value):
    if find_application(pid) is None:
        return 2
    outcome = {"code": 2}

    def heard(event):
        source = event.source
        if (source is not None and source.name == name and event.detail1 == value
                and source.getApplication().get_process_id() == pid):
            outcome["code"] = 0
            pyatspi.Registry.stop()

    def give_up():
        pyatspi.Registry.stop()
        return False

    pyatspi.Registry.registerEventListener(heard, "object:state-changed:checked")
    GLib.timeout_add_seconds(DEADLINE_SECONDS, give_up)
    print("listening", flush=True)
    pyatspi.Registry.start()
    return outcome["code"]


def main(arguments):
    if len(arguments) == 3 and arguments[1] == "tree":
        return tree(int(arguments[2]))
    if len(arguments) == 5 and arguments[1] == "checked":
        return checked(int(arguments[2]), arguments[3], int(arguments[4]))
    print(__doc__, file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv))
