#!/usr/bin/env python3
"""docs/screenshots/connect-discovery.png: the client's connect dialog with its
drop-down open on a server it found, taken under Xvfb with a real headless
server running on a port of its own.
    scripts/discovery-screenshot.py [--dist build/dist]"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "e2e", "real"))
import real_programs_test as rp  # noqa: E402
from rawpeers import free_port, wait_for  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dist", default=os.path.join(top, "build", "dist"))
    parser.add_argument("--out", default=os.path.join(top, "docs", "screenshots",
                                                      "connect-discovery.png"))
    args = parser.parse_args()
    dist = os.path.abspath(args.dist)
    scratch = tempfile.mkdtemp(prefix="numora_discovery_shot_")
    display = rp.Display()
    env = dict(os.environ, DISPLAY=display.name, NUMORA_PORT=str(free_port()),
               NUMORA_SYSTEM_DIR=os.path.join(dist, "bin"))
    env.pop("QT_QPA_PLATFORM", None)
    procs = []
    try:
        server_dir = os.path.join(scratch, "server")
        client_dir = os.path.join(scratch, "client")
        os.makedirs(server_dir)
        os.makedirs(client_dir)
        shutil.copy(os.path.join(dist, "cpusetting.dat"), server_dir)
        server = rp.Process([os.path.join(dist, "bin", "numora_s"), "--headless",
                             "--name", "教室のPC", "--cpu", "達人"],
                            server_dir, env, stdin=subprocess.PIPE, name="server")
        procs.append(server)
        if not wait_for(lambda: "接続待機に成功しました。" in server.output(), 15):
            sys.exit("the server did not start:\n" + server.output())
        client = rp.Process([os.path.join(dist, "bin", "numora_c")], client_dir, env,
                            name="client")
        procs.append(client)
        dialog = display.window("通信設定")
        display.xdotool("windowfocus", "--sync", dialog)
        display.xdotool("type", "--delay", "30", "taro")
        # Give the dialog's first rounds of discovery time to come back.
        time.sleep(2)
        # Back to the address field, and open its list.
        display.xdotool("key", "--clearmodifiers", "shift+Tab")
        display.xdotool("key", "--clearmodifiers", "F4")
        time.sleep(0.5)
        # The dialog and its open list, which runs wider than the dialog.
        left = top_ = 1 << 30
        right = bottom = 0
        for window in display.xdotool("search", "--onlyvisible", "--pid",
                                      str(client.proc.pid)).split():
            g = dict(line.split("=") for line in
                     display.xdotool("getwindowgeometry", "--shell", window).split())
            x, y, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
            left, top_ = min(left, x), min(top_, y)
            right, bottom = max(right, x + w), max(bottom, y + h)
        whole = os.path.join(scratch, "root.png")
        display.screenshot(whole)
        subprocess.run(["convert", whole, "-crop",
                        "%dx%d+%d+%d" % (right - left, bottom - top_, left, top_),
                        "+repage", args.out], check=True)
        print("wrote", args.out)
    finally:
        for p in reversed(procs):
            p.stop()
        display.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
