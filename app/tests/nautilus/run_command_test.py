"""The Nautilus extension's menu command carries every name as its bytes.

Run with the interpreter Nautilus uses: python3 run_command_test.py DIR, DIR
holding vexadrive_actions.py. A stand-in VexaDrive on PATH writes the
arguments it got, one per line, to a file.
"""
import os
import stat
import sys
import tempfile

sys.path.insert(0, sys.argv[1])
import vexadrive_actions  # noqa: E402


def main():
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "args")
        program = os.path.join(work, "VexaDrive")
        with open(program, "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done > "$VX_ARGS_OUT"\n')
        os.chmod(program, stat.S_IRWXU)
        os.environ["PATH"] = work + os.pathsep + os.environ.get("PATH", "")
        os.environ["VX_ARGS_OUT"] = out
        # What Nautilus hands the extension for a name that is not UTF-8, and
        # for one that is.
        odd = os.fsdecode(b"/data/a\xff.txt")
        plain = "/data/文件 1.txt"
        child = vexadrive_actions.run_command("copyToRootDir", [odd, plain])
        if child.wait(timeout=30) != 0:
            sys.exit("the command ended with %d" % child.returncode)
        got = open(out, "rb").read().split(b"\n")[:-1]
        want = [b"--command", b"copyToRootDir", b"/data/a\xff.txt", "/data/文件 1.txt".encode()]
        if got != want:
            sys.exit("arguments %r, expected %r" % (got, want))
    print("names reach the command as their bytes")


main()
