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
import re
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

BINARY, MAKE_DNG = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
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


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find_all(node, role, depth=12, out=None):
    """Every node below `node` with the role name."""
    out = [] if out is None else out
    if node is None or depth < 0:
        return out
    try:
        if node.getRoleName() == role:
            out.append(node)
        for child in children(node):
            find_all(child, role, depth - 1, out)
    except Exception:
        pass
    return out


def list_rows(main):
    """The input list as (name, folder, status) rows, read from its cells."""
    tree = find(main, "tree", "Input files")
    cells = [c.name for c in children(tree) if c.getRoleName() == "table cell"]
    return [tuple(cells[i:i + 3]) for i in range(0, len(cells) - len(cells) % 3, 3)]


def rows_on_screen(main):
    """How many rows of the input list show at least partly in its viewport, by their cells' extents."""
    tree = find(main, "tree", "Input files")
    area = tree.queryComponent().getExtents(0)
    cells = [c for c in children(tree) if c.getRoleName() == "table cell"]
    shown = 0
    for cell in cells[0::3]:
        box = cell.queryComponent().getExtents(0)
        if box.height > 0 and box.y < area.y + area.height and box.y + box.height > area.y:
            shown += 1
    return shown


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True, timeout=30).stdout


def focus_x_window(title_pattern):
    """Gives the X input focus to the visible window whose title matches: keys then go to it."""
    ids = wait_for(f"X window {title_pattern}", lambda: xdotool("search", "--onlyvisible", "--name",
                                                                  title_pattern).split(), timeout=20)
    xdotool("windowfocus", "--sync", ids[-1])


def menu_open(first_item):
    """True while the menu whose first item is `first_item` shows."""
    app = app_node()
    return any(showing(n) for n in find_all(app, "menu item", depth=14) if n.name == first_item)


def answer(title, button):
    box = wait_for(f'window "{title}"', lambda: window(title))
    press(wait_for(f'button "{button}"', lambda: find(box, "push button", button)))
    wait_for(f'"{title}" to close', lambda: window(title) is None)
    return box


def labelled_by(node):
    """The names of the labels that name `node` (its "labelled by" relations)."""
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def drop_downs_by_label(node):
    """The drop-downs below `node` that show, by the name of the label that names each."""
    found = {}
    for box in find_all(node, "combo box", depth=16):
        if showing(box):
            for name in labelled_by(box) or [None]:
                found[name] = box
    return found


def sensitive(node):
    return node.getState().contains(pyatspi.STATE_SENSITIVE)


def run_counts(dialog):
    """The progress window's counts line as (converted, failed), or None."""
    for label in find_all(dialog, "label"):
        match = re.fullmatch(r"Converted: (\d+)    Failed: (\d+)", label.name)
        if match:
            return int(match.group(1)), int(match.group(2))
    return None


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
    # No list: random bytes holding the lines "/" and ".".
    junk = os.path.join(home, "junk.txt")
    with open(junk, "wb") as f:
        f.write(b"/\n.\n" + bytes((i * 7919) & 0xFF for i in range(8192)))
    # A list beside its files with relative lines: a damaged file, a name in Latin-1, a file whose
    # output name a folder takes.
    with open(os.path.join(inputs, "broken.dng"), "wb") as f:
        f.write(b"\x5a" * 4096)
    for name in ("caf\u00e9.dng", "blocked.dng"):
        subprocess.run([MAKE_DNG, os.path.join(inputs, name), "--width", "320", "--height", "240"],
                       check=True, capture_output=True)
    os.makedirs(os.path.join(out, "blocked.jpg"))
    mixed = os.path.join(inputs, "mixed.txt")
    with open(mixed, "wb") as f:
        f.write(b"broken.dng\r\ncaf\xe9.dng\r\n./blocked.dng\r\n")
    # Many files for a run long enough to lose its output folder on the way.
    many_folder = os.path.join(home, "many")
    os.makedirs(many_folder)
    many = []
    for i in range(40):
        name = os.path.join(many_folder, f"m{i:02}.dng")
        subprocess.run([MAKE_DNG, name, "--width", "1024", "--height", "768"], check=True, capture_output=True)
        many.append(name)
    many_list = os.path.join(home, "many.txt")
    with open(many_list, "w") as f:
        f.write("\n".join(many) + "\n")
    vanishing = os.path.join(home, "vanishing")
    os.makedirs(vanishing)

    # Four 24 MP files for two workers.
    large_folder = os.path.join(home, "large")
    os.makedirs(large_folder)
    large = []
    for i in range(4):
        name = os.path.join(large_folder, f"big{i}.dng")
        subprocess.run([MAKE_DNG, name, "--width", "6000", "--height", "4000"], check=True, capture_output=True)
        large.append(name)
    large_list = os.path.join(home, "large.txt")
    with open(large_list, "w") as f:
        f.write("\n".join(large) + "\n")
    large_out = os.path.join(home, "large-out")
    os.makedirs(large_out)

    theme = os.environ.get("PIXELVANE_A11Y_THEME")
    os.makedirs(os.path.join(home, "config", "Vorndale", "pxvconv"))
    with open(os.path.join(home, "config", "Vorndale", "pxvconv", "config.ini"), "w") as f:
        f.write("[Advanced]\r\nThreads = 2\r\n")
        if theme:
            f.write(f"[Interface]\r\nUI Theme = {theme}\r\n")
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    shell, log = shell_stand_in(home)
    # An empty update address: an update check, should one run, connects nowhere.
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_CACHE_HOME=os.path.join(home, "cache"),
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
        rows = list_rows(main_window)
        assert [(r[0], r[1]) for r in rows] == [(os.path.basename(n), inputs + "/") for n in names], rows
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
        assert [r[2] for r in list_rows(main_window)] == ["Converted"] * 3, list_rows(main_window)

        # The keyboard, as the window system delivers it: Alt+F and F10 open the File menu.
        if shutil.which("xdotool"):
            for keys in ("alt+f", "F10"):
                focus_x_window("^Pixelvane 2.8$")
                xdotool("key", keys)
                wait_for(f"{keys} to open the File menu", lambda: menu_open("New"), timeout=10)
                shot("8-keyboard-menu-" + keys.replace("+", "-"))
                xdotool("key", "Escape")
                wait_for("the menu to close", lambda: not menu_open("New"), timeout=10)
                xdotool("key", "Escape")

        # A file that is no list: refused with its reason, nothing imported.
        press(find(main_window, "menu item", "File"))
        press(wait_for("Import Files...", lambda: find(main_window, "menu item", "Import Files...")))
        choose_path("Import Input Files From A List", junk, "Open")
        box = wait_for('window "Warning"', lambda: window("Warning"))
        assert wait_for("the refusal", lambda: find(box, "label", "Not a list file: " + junk)), junk
        answer("Warning", "OK")
        assert len(list_rows(main_window)) == 3, list_rows(main_window)

        # A list with relative lines in several encodings: a damaged file, a file whose output
        # cannot be written, a name listed in Latin-1.
        press(find(main_window, "menu item", "File"))
        press(wait_for("Import Files...", lambda: find(main_window, "menu item", "Import Files...")))
        choose_path("Import Input Files From A List", mixed, "Open")
        wait_for("the mixed import", lambda: status_text(main_window) == "Import complete, new files added: 3")
        shown = [r[0] for r in list_rows(main_window)]
        assert shown[3:] == ["broken.dng", "caf\u00e9.dng", "blocked.dng"], shown

        press(find(main_window, "push button", "Convert"))
        dialog = wait_for("the end of the mixed run", lambda: window("Conversion complete (6/6)"), timeout=120)
        assert wait_for("the result", lambda: find(dialog, "label", "Files converted: 4 of 6"))
        assert find(dialog, "label", "Converted: 4    Failed: 2") is not None
        failed = wait_for("the failed list", lambda: find(dialog, "list", "Failed: 2"))
        reasons = [c.name for c in children(failed)]
        assert len(reasons) == 2 and reasons[0].startswith("broken.dng: "), reasons
        assert reasons[1].startswith("blocked.dng: cannot write"), reasons
        shot("9-progress-window-with-failures")
        press(find(dialog, "push button", "Open Output Folder"))
        wait_for("the output folder opened", lambda: any(out in line for line in opened(log)))
        press(find(dialog, "push button", "OK"))
        wait_for("the dialog to close", lambda: window("Conversion complete") is None)
        statuses = [r[2] for r in list_rows(main_window)]
        assert statuses[:4] == ["Converted"] * 3 + ["Failed: " + reasons[0].split(": ", 1)[1]], statuses
        assert statuses[4] == "Converted" and statuses[5].startswith("Failed: cannot write"), statuses
        tree = find(main_window, "tree", "Input files")
        name_cell = [c for c in children(tree) if c.getRoleName() == "table cell"][5 * 3]
        assert "\nFailed: cannot write" in name_cell.description, name_cell.description
        shot("10-list-after-a-mixed-run")

        # Converter > Preferences...: every drop-down is named by its label; the Outputs page by its
        # title: Add opens the editor of an added output, whose OK puts it on the list; Remove takes
        # it off again, so the runs below keep one output per file.
        press(find(main_window, "menu item", "Converter"))
        press(wait_for("Preferences...", lambda: find(main_window, "menu item", "Preferences...")))
        prefs = wait_for('window "Preferences..."', lambda: window("Preferences..."))
        for page, labels in (("General", ["Language:", "Check for Updates:"]), ("Input", ["Load As:"]),
                             ("Output", ["Output Format:"]), ("Watermark", ["Watermark:"])):
            press(wait_for(f'entry "{page}"', lambda: find(prefs, "list item", page)))
            wait_for(f'the page title "{page}"', lambda: find(prefs, "label", page))
            boxes = wait_for(f"the drop-downs of {page}", lambda: drop_downs_by_label(prefs) or None)
            assert None not in boxes, (page, sorted(k for k in boxes if k))
            for label in labels:
                assert label in boxes, (page, label, sorted(boxes))
        press(wait_for('entry "Outputs"', lambda: find(prefs, "list item", "Outputs")))
        press(wait_for('button "Add"', lambda: find(prefs, "push button", "Add")))
        editor = wait_for('window "Added Output"', lambda: window("Added Output"))
        assert find(editor, "text", "Name:") is not None
        shot("11-added-output-editor")
        press(find(editor, "push button", "OK"))
        wait_for("the editor to close", lambda: window("Added Output") is None)
        recipes = wait_for('list "Added Outputs:"', lambda: find(prefs, "list", "Added Outputs:"))
        wait_for("the added output on the list", lambda: len(find_all(recipes, "list item")) == 1)
        press(find(prefs, "push button", "Remove"))
        wait_for("the list to be empty", lambda: len(find_all(recipes, "list item")) == 0)
        # Typed numbers on the Adjustment page reach config.ini, out-of-range ones brought into
        # range; Enter in the last box accepts the dialog with what it holds.
        press(wait_for('entry "Adjustment"', lambda: find(prefs, "list item", "Adjustment")))
        for name, typed, key in (("Image Brightness:", "150", "Tab"), ("Gamma Correction:", "2.5", "Return")):
            box = wait_for(f'box "{name}"', lambda: find(prefs, "spin button", name))
            focus_x_window("^Preferences")
            box.queryComponent().grabFocus()
            wait_for(f'"{name}" to have the focus', lambda: box.getState().contains(pyatspi.STATE_FOCUSED))
            xdotool("key", "ctrl+a", "BackSpace")
            xdotool("type", "--delay", "30", typed)
            xdotool("key", key)
        wait_for("Enter to accept Preferences", lambda: window("Preferences...") is None)

        # A run whose output folder vanishes: commands that would start more work are refused
        # meanwhile, and after the first failure the run asks whether to stop.
        press(find(main_window, "menu item", "File"))
        press(wait_for("New", lambda: find(main_window, "menu item", "New")))
        wait_for("the empty list", lambda: list_rows(main_window) == [])
        press(find(main_window, "menu item", "File"))
        press(wait_for("Import Files...", lambda: find(main_window, "menu item", "Import Files...")))
        choose_path("Import Input Files From A List", many_list, "Open")
        wait_for("the long list", lambda: status_text(main_window) == f"Import complete, new files added: {len(many)}")
        press(find(main_window, "push button", "Select Output Folder..."))
        choose_path("Select Output Folder", vanishing, "Choose")
        press(find(main_window, "push button", "Convert"))
        wait_for("the first converted file", lambda: "Converted" in [r[2] for r in list_rows(main_window)], timeout=60)
        os.rename(vanishing, vanishing + "-moved")
        question = wait_for('the question', lambda: window("Warning"), timeout=60)
        assert any(n.name.startswith("The output folder cannot be written to:") for n in find_all(question, "label"))
        # While the run waits for the answer, nothing else may start or change its list.
        # The window takes the commands in the order they came: once Select All, pressed after
        # them, has selected the rows, the refused ones have had their turn.
        for item in ("Convert", "New", "Add Input Files...", "Import Files..."):
            assert not sensitive(find(main_window, "menu item", item)), item
            press(find(main_window, "menu item", item))
        assert not sensitive(find(main_window, "push button", "Convert"))
        press(find(main_window, "menu item", "Select All"))
        tree = find(main_window, "tree", "Input files")
        wait_for("the rows selected by Select All",
                 lambda: children(tree)[-1].getState().contains(pyatspi.STATE_SELECTED), timeout=60)
        assert window("Import Input Files From A List") is None
        assert len([w for w in children(app_node()) if w is not None and w.name.startswith("Converting")]) == 1
        assert len(list_rows(main_window)) == len(many)
        shot("11-output-folder-gone")
        answer("Warning", "Yes")
        dialog = wait_for("the stopped run", lambda: window("Conversion stopped"), timeout=60)
        assert find(dialog, "label", "Conversion stopped") is not None
        assert wait_for("the failed list", lambda: find(dialog, "list")).name.startswith("Failed: ")
        press(find(dialog, "push button", "OK"))
        wait_for("the dialog to close", lambda: window("Conversion stopped") is None)
        assert status_text(main_window) == "Conversion stopped", status_text(main_window)

        # Two workers on four large files: every row's status, read while the run goes on, agrees
        # with the progress window (counts read before and after the rows), and both files the
        # workers hold say so.
        press(find(main_window, "menu item", "File"))
        press(wait_for("New", lambda: find(main_window, "menu item", "New")))
        wait_for("the empty list", lambda: list_rows(main_window) == [])
        press(find(main_window, "menu item", "File"))
        press(wait_for("Import Files...", lambda: find(main_window, "menu item", "Import Files...")))
        choose_path("Import Input Files From A List", large_list, "Open")
        wait_for("the large list", lambda: status_text(main_window) == "Import complete, new files added: 4")
        press(find(main_window, "push button", "Select Output Folder..."))
        choose_path("Select Output Folder", large_out, "Choose")
        press(find(main_window, "push button", "Convert"))
        dialog = wait_for("the progress window", lambda: window("Converting"), timeout=60)
        samples, most_in_hand = 0, 0
        while True:
            before = run_counts(dialog)
            statuses = [r[2] for r in list_rows(main_window)]
            after = run_counts(dialog)
            if before is None or after is None or window("Converting") is None:
                break
            done = statuses.count("Converted")
            assert before[0] <= done <= after[0], (before, statuses, after)
            assert statuses.count("Failed") == before[1] == after[1] == 0, (before, statuses, after)
            in_hand = statuses.count("Converting...")
            assert in_hand <= 2, statuses
            # Files finish in list order: the converted rows come first.
            assert statuses[:done] == ["Converted"] * done, statuses
            most_in_hand = max(most_in_hand, in_hand)
            samples += 1
        dialog = wait_for("the end of the large run", lambda: window("Conversion complete (4/4)"), timeout=300)
        assert samples > 0 and most_in_hand == 2, (samples, most_in_hand)
        press(find(dialog, "push button", "OK"))
        wait_for("the dialog to close", lambda: window("Conversion complete") is None)
        assert [r[2] for r in list_rows(main_window)] == ["Converted"] * 4, list_rows(main_window)

        # Help > About..., read by its title; OK closes it.
        press(find(main_window, "menu item", "Help"))
        press(wait_for("About...", lambda: find(main_window, "menu item", "About...")))
        about = wait_for('window "About..."', lambda: window("About..."))
        for text in ["Pixelvane 2.8", "\u00a9 2009-2026 Vorndale", "Web:", "E-mail:",
                     "https://www.vorndale.com/pixelvane", "support@vorndale.com"]:
            assert wait_for(f'label "{text}"', lambda: find(about, "label", text)) is not None, text
        shot("4-about")
        if shutil.which("xdotool"):
            focus_x_window("^About")
            xdotool("key", "Return")
        else:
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
        wait_for("the search address", lambda: opened(log)[-1:] == ["https://www.vorndale.com/converters/find/RAW-jpg/"])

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
    assert written == ["blocked.jpg", "caf\u00e9.jpg", "photo0.jpg", "photo1.jpg", "photo2.jpg"], written
    assert os.path.isdir(os.path.join(out, "blocked.jpg"))
    with open(os.path.join(home, "config", "Vorndale", "pxvconv", "config.ini"), encoding="utf-8-sig") as f:
        config = f.read()
    assert f"Recent Out Folders = {large_out}/\t{large_folder}/\t{vanishing}/\t{many_folder}/\t{out}/" in config, config
    assert "Image Brightness = 100\n" in config and "Image Gamma = 2.500000\n" in config, config

    # Open with: files and folders as the only parameters open the window with them added.
    open_with(env, home, names[0], many_folder, many)

    # The uninstall page: Next with the box cleared opens nothing, with it ticked the feedback page.
    # The ticked run comes second, so its address is the state to wait on: an opener of the first
    # run would have started before that program ended, long before the second run's.
    feedback = "https://www.vorndale.com/pixelvane/uninstall/"
    before = opened(log)
    for tick in (False, True):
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
    wait_for("the feedback page", lambda: feedback in opened(log))
    assert opened(log) == before + [feedback], opened(log)
    print("OK")


def open_with(env, home, one_file, folder, folder_files):
    config = os.path.join(home, "config", "Vorndale", "pxvconv", "config.ini")
    with open(config, "rb") as f:
        text = f.read()
    with open(config, "wb") as f:
        f.write(re.sub(rb"(UI Size = \d+)(\r?\n)", rb"\1\2Show Thumbnails = 1\2", text, count=1))
    program = subprocess.Popen([BINARY, os.path.relpath(one_file, home), os.path.relpath(folder, home) + "/"],
                               env=env, cwd=home)
    try:
        main_window = wait_for("the main window", lambda: window("Pixelvane 2.8"), timeout=30)
        expected = [os.path.basename(one_file)] + [os.path.basename(f) for f in folder_files]
        try:
            wait_for("the files it was opened with",
                     lambda: [r[0] for r in list_rows(main_window)] == expected, timeout=60)
        except AssertionError:
            print("rows:", list_rows(main_window), "status:", status_text(main_window))
            raise
        assert list_rows(main_window)[0][1] == os.path.dirname(one_file) + "/"
        wait_for("the folder's import window to close", lambda: status_text(main_window).startswith("Import complete"))
        # Thumbnail rows (chosen in config.ini): the thumbnails of the rows on screen are made in
        # the background (into the cache of the test's home) while the window keeps answering at once;
        # the rows below are left until they are scrolled to.
        bar = find(main_window, "status bar")
        thumbs = os.path.join(home, "cache", "thumbnails", "normal")
        on_screen = rows_on_screen(main_window)
        assert 0 < on_screen < len(expected), (on_screen, len(expected))
        slowest, made = 0.0, 0
        deadline = time.time() + 60
        while time.time() < deadline and made < on_screen:
            start = time.time()
            _ = main_window.name, bar.childCount, main_window.queryComponent().getExtents(0)
            slowest = max(slowest, time.time() - start)
            made = len(os.listdir(thumbs)) if os.path.isdir(thumbs) else 0
            time.sleep(0.02)
        assert made >= on_screen, f"thumbnails made: {made} for {on_screen} rows on screen"
        assert slowest < 0.5, f"the window took {slowest:.2f} s to answer while thumbnails were made"
        shot("12-thumbnail-rows")
        # Ctrl+Q ends the program.
        focus_x_window("^Pixelvane 2.8$")
        xdotool("key", "ctrl+q")
        program.wait(timeout=30)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    assert program.returncode == 0, program.returncode


if __name__ == "__main__":
    main()
