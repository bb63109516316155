"""VexaDrive's items in the Nautilus context menu of files and folders.

Each item runs `VexaDrive --command NAME PATH...`, which hands the command to
the running VexaDrive over the session bus. Needs nautilus-python; run as a
program (`python3 vexadrive_actions.py NAME PATH...`) it runs the same
command line as the menu item would.
"""
import subprocess
import sys

try:
    from gi.repository import GLib
except ImportError:
    GLib = None

COMMANDS = [
    ("share", "分享"),
    ("showHistory", "查看历史版本"),
    ("deliver", "投递"),
    ("lookOnWeb", "在网页上查看"),
    ("copyToRootDir", "复制到VexaDrive"),
]


def command_line(name, paths):
    """The argument vector of a menu item: no shell ever sees the paths."""
    return ["VexaDrive", "--command", name] + list(paths)


def run_command(name, paths):
    """Starts a menu item's command without waiting for it.

    A name that is not UTF-8 reaches Python with its odd bytes as surrogate
    escapes; they leave again as the very bytes (GLib's own spawn would
    refuse such a name, and the item would do nothing at all).
    """
    child = subprocess.Popen(command_line(name, paths), stdin=subprocess.DEVNULL)
    if GLib is not None:
        # Reaped from Nautilus's main loop once it ends; the status is handed
        # to the Popen object so that it never waits for the child again.
        def reaped(_pid, status):
            child.returncode = status

        GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, reaped)
    return child


try:
    import gi

    try:
        gi.require_version("Nautilus", "4.0")
    except ValueError:
        gi.require_version("Nautilus", "3.0")
    from gi.repository import GObject, Nautilus
except (ImportError, ValueError):
    Nautilus = None

if Nautilus is not None:

    class VexaDriveMenu(GObject.GObject, Nautilus.MenuProvider):
        def get_file_items(self, *args):
            # Nautilus 4 passes (files), Nautilus 3 (window, files).
            files = args[-1]
            paths = [f.get_location().get_path() for f in files]
            paths = [p for p in paths if p]
            if not paths:
                return []
            top = Nautilus.MenuItem(name="VexaDrive::menu", label="VexaDrive")
            submenu = Nautilus.Menu()
            top.set_submenu(submenu)
            for name, label in COMMANDS:
                item = Nautilus.MenuItem(name="VexaDrive::" + name, label=label)
                item.connect("activate", self._run, name, paths)
                submenu.append_item(item)
            return [top]

        @staticmethod
        def _run(_item, name, paths):
            run_command(name, paths)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: vexadrive_actions.py NAME PATH...")
    sys.exit(subprocess.call(command_line(sys.argv[1], sys.argv[2:])))
