#!/usr/bin/env python3
"""End to end, as a user (or a screen reader) meets the program: started without parameters on an
X display, driven only through its accessibility tree. Imports a list through the File menu and
the file dialog, chooses the output folder, converts under the progress dialog, reads the About
window, searches for a converter and exits; then the converted pictures and config.ini are
checked. Last, the uninstall page (-U) is answered with its box ticked and cleared. Addresses the
program hands to the shell go to a stand-in xdg-open that only writes them down.

Run it inside a display and a session bus, for example
    xvfb-run -a -s "-noreset -screen 0 1024x768x24" dbus-run-session -- python3 desktop_a11y_test.py PIXELVANE MAKE_TEST_DNG [SHOTS_DIR]
(-noreset: the X server must not restart when its last client, such as the accessibility bus
launcher, disconnects while the program connects.) It exits 77 (skipped) when pyatspi, the display or the accessibility bus is missing. With
SHOTS_DIR, screenshots of the main stages are saved there (ImageMagick's import)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(why):
    print(f"SKIPPED: {why}")
    sys.exit(SKIP)


try:
    import pyatspi
except ImportError:
    skip("python3-pyatspi is not installed")
if not os.environ.get("DISPLAY"):
    skip("no X display (run under xvfb-run)")
if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
    skip("no session bus (run under dbus-run-session)")

BINARY, MAKE_DNG = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None


def shot(name):
    if SHOTS and shutil.which("import"):
        subprocess.run(["import", "-window", "root", os.path.join(SHOTS, name + ".png")], check=False)


def wait_for(what, condition, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            found = condition()
        except SystemExit:
            raise
        except Exception:  # the tree changes under our feet while windows open and close
            found = None
        if found:
            return found
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def children(node):
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def find(node, role, name=None, depth=12):
    """The first node below `node` with the role name and (when given) the exact name."""
    if node is None or depth < 0:
        return None
    try:
        if node.getRoleName() == role and (name is None or node.name == name):
            return node
        for child in children(node):
            hit = find(child, role, name, depth - 1)
            if hit is not None:
                return hit
    except Exception:
        return None
    return None


def wait_for_display():
    """Waits until the X server accepts connections: a freshly started Xvfb on a busy machine may not yet."""
    import socket
    number = os.environ["DISPLAY"].split(":")[-1].split(".")[0]
    path = f"/tmp/.X11-unix/X{number}"

    def accepts():
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(path)
            return True

    wait_for("the X display", accepts, timeout=30)
    time.sleep(0.5)


def press(node):
    node.queryAction().doAction(0)


def app_node():
    for app in children(pyatspi.Registry.getDesktop(0)):
        if app is not None and app.name == "Pixelvane":
            return app
    return None


def window(title_start):
    app = app_node()
    if app is None:
        return None
    for w in children(app):
        if w is not None and w.name.startswith(title_start):
            return w
    return None


def status_text(main):
    bar = find(main, "status bar")
    labels = [c for c in children(bar) if c.getRoleName() == "label"]
    return labels[0].name if labels else ""


def choose_path(dialog_title, path, accept_button):
    """Types `path` into a Qt file dialog's name field and presses its accept button."""
    dialog = wait_for(f'window "{dialog_title}"', lambda: window(dialog_title))
    field = wait_for("the file name field", lambda: find(dialog, "text"))
    field.queryEditableText().setTextContents(path)
    button = wait_for(f'button "{accept_button}"', lambda: find(dialog, "push button", accept_button))
    press(button)
    wait_for(f'"{dialog_title}" to close', lambda: window(dialog_title) is None)


def is_checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def shell_stand_in(home):
    """A folder holding an xdg-open that writes each address it is given to a log: Qt hands web
    and mail addresses to xdg-open when one is on the PATH, so no browser starts."""
    folder = os.path.join(home, "bin")
    os.makedirs(folder)
    log = os.path.join(home, "opened.txt")
    script = os.path.join(folder, "xdg-open")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{log}"\n')
    os.chmod(script, 0o755)
    return folder, log


def opened(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return f.read().splitlines()


def main():
    home = tempfile.mkdtemp(prefix="pixelvane-a11y-")
    try:
        run(home)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def run(home):
    inputs, out = os.path.join(home, "in"), os.path.join(home, "out")
    os.makedirs(inputs)
    os.makedirs(out)
    names = []
    for i in range(3):
        name = os.path.join(inputs, f"photo{i}.dng")
        subprocess.run([MAKE_DNG, name, "--width", "640", "--height", "480"], check=True, capture_output=True)
        names.append(name)
    listing = os.path.join(home, "photos.txt")
    with open(listing, "w") as f:
        f.write("\n".join(names) + "\n")

    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    shell, log = shell_stand_in(home)
    # An empty update address: an update check, should one run, connects nowhere.
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb", PIXELVANE_UPDATE_URL="", BROWSER="/bin/true",
               PATH=shell + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
    wait_for_display()
    program = subprocess.Popen([BINARY], env=env)
    try:
        def main_window_or_exit():
            if program.poll() is not None:
                raise SystemExit(f"the program ended at start with status {program.returncode}")
            return window("Pixelvane 2.8")

        try:
            main_window = wait_for("the main window", main_window_or_exit, timeout=30)
        except AssertionError:
            if program.poll() is None and app_node() is None:
                skip("the program does not appear on the accessibility bus")
            raise
        assert status_text(main_window) == "Ready", status_text(main_window)

        # File > Import Files..., then the list in the file dialog.
        press(find(main_window, "menu item", "File"))
        press(wait_for("Import Files...", lambda: find(main_window, "menu item", "Import Files...")))
        choose_path("Import Input Files From A List", listing, "Open")
        wait_for("the import result",
                 lambda: status_text(main_window) == "Import complete, new files added: 3")
        tree = find(main_window, "tree", "Filename")
        rows = [c.name for c in children(tree) if c.getRoleName() == "table cell"]
        assert rows == names, rows
        shot("1-main-window-with-list")

        # The output folder through its small button and the folder dialog.
        press(find(main_window, "push button", "Select Output Folder..."))
        choose_path("Select Output Folder", out, "Choose")
        folder_box = find(main_window, "combo box")
        wait_for("the chosen output folder", lambda: find(folder_box, "list item", out + "/"))

        # Convert, watch the progress dialog, OK.
        press(find(main_window, "push button", "Convert"))
        dialog = wait_for("the progress dialog", lambda: window("Conversion complete") or window("Converting"))
        shot("2-progress-dialog")
        wait_for("the end of the run", lambda: window("Conversion complete (3/3)"), timeout=120)
        dialog = window("Conversion complete (3/3)")
        assert find(dialog, "label", "Files converted: 3 of 3") is not None
        shot("3-final-state")
        press(find(dialog, "push button", "OK"))
        wait_for("the dialog to close", lambda: window("Conversion complete") is None)
        assert status_text(main_window) == "Conversion complete", status_text(main_window)

        # Help > About..., read by its title; OK closes it.
        press(find(main_window, "menu item", "Help"))
        press(wait_for("About...", lambda: find(main_window, "menu item", "About...")))
        about = wait_for('window "About..."', lambda: window("About..."))
        for text in ["Pixelvane 2.8", "\u00a9 2009-2026 Vorndale", "Web:", "E-mail:",
                     "https://www.vorndale.com/pixelvane", "support@vorndale.com"]:
            assert wait_for(f'label "{text}"', lambda: find(about, "label", text)) is not None, text
        shot("4-about")
        press(find(about, "push button", "OK"))
        wait_for("About to close", lambda: window("About...") is None)

        # Converter > Preferences...: a page is chosen by selecting its entry, as a screen reader
        # does, and its title and rows show; Cancel closes the window.
        press(find(main_window, "menu item", "Converter"))
        press(wait_for("Preferences...", lambda: find(main_window, "menu item", "Preferences...")))
        prefs = wait_for('window "Preferences..."', lambda: window("Preferences..."))
        assert find(prefs, "label", "Output") is None
        press(wait_for('entry "Output"', lambda: find(prefs, "list item", "Output")))
        wait_for('the page title "Output"', lambda: find(prefs, "label", "Output"))
        assert find(prefs, "label", "Output Format:") is not None
        shot("5-preferences-output")
        press(find(prefs, "push button", "Cancel"))
        wait_for("Preferences to close", lambda: window("Preferences...") is None)

        # Converter > Find a File Converter...: an empty To is warned about, then the search goes to
        # the shell with what is left of ".RAW " and "j p g".
        press(find(main_window, "menu item", "Converter"))
        press(wait_for("Find a File Converter...", lambda: find(main_window, "menu item", "Find a File Converter...")))
        finder = wait_for('window "Find a File Converter"', lambda: window("Find a File Converter"))
        from_field = wait_for('field "From:"', lambda: find(finder, "text", "From:"))
        to_field = find(finder, "text", "To:")
        from_field.queryEditableText().setTextContents(".RAW ")
        press(find(finder, "push button", "Search"))
        warning = wait_for('window "Warning"', lambda: window("Warning"))
        assert find(warning, "label", "Please, fill all required fields and try again!") is not None
        press(find(warning, "push button", "OK"))
        wait_for("the warning to close", lambda: window("Warning") is None)
        assert window("Find a File Converter") is not None
        to_field.queryEditableText().setTextContents("j p g")
        shot("6-find-a-file-converter")
        press(find(finder, "push button", "Search"))
        wait_for("the search to close the window", lambda: window("Find a File Converter") is None)
        wait_for("the search address", lambda: opened(log) == ["https://www.vorndale.com/converters/find/RAW-jpg/"])

        # File > Exit.
        press(find(main_window, "menu item", "File"))
        press(wait_for("Exit", lambda: find(main_window, "menu item", "Exit")))
        program.wait(timeout=30)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    assert program.returncode == 0, program.returncode
    written = sorted(os.listdir(out))
    assert written == ["photo0.jpg", "photo1.jpg", "photo2.jpg"], written
    with open(os.path.join(home, "config", "Vorndale", "pxvconv", "config.ini"), encoding="utf-8-sig") as f:
        config = f.read()
    assert f"Recent Out Folders = {out}/\t{inputs}/" in config, config

    # The uninstall page: Next with the box ticked opens the feedback page, with it cleared nothing.
    feedback = "https://www.vorndale.com/pixelvane/uninstall/"
    for tick in (True, False):
        before = opened(log)
        page_program = subprocess.Popen([BINARY, "-U"], env=env)
        try:
            page = wait_for('window "Uninstall"', lambda: window("Uninstall"), timeout=30)
            box = wait_for("the check box",
                           lambda: find(page, "check box", "Full Uninstall - Visit Uninstall Center"))
            assert is_checked(box)
            if tick:
                shot("7-uninstall")
            else:
                press(box)
                wait_for("the box to clear", lambda: not is_checked(box))
            press(find(page, "push button", "Next"))
            page_program.wait(timeout=30)
        finally:
            if page_program.poll() is None:
                page_program.kill()
                page_program.wait()
        assert page_program.returncode == 0, page_program.returncode
        if tick:
            wait_for("the feedback page", lambda: opened(log) == before + [feedback])
        else:
            time.sleep(1)  # an address would have been written by now
            assert opened(log) == before, opened(log)
    print("OK")


if __name__ == "__main__":
    main()
