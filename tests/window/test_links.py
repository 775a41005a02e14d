"""_blank links with a web, mail or telephone address go to the desktop's handler (a
test handler registered for the session's own XDG directories); others go nowhere."""
import os
import subprocess
import time

import harness


def pointer(*steps):
    """Real X11 clicks (a user gesture); the pauses let each reach the page."""
    env = dict(os.environ, DISPLAY=harness.display().name)
    for step in steps:
        subprocess.run(["xdotool", *step], env=env, check=True)
        time.sleep(0.15)


LINKS = [
    # (href, target, opened by the desktop's handler)
    ("https://example.invalid/docs", "_blank", True),
    ("http://example.invalid/plain", "_blank", True),
    ("mailto:ops@example.invalid", "_blank", True),
    ("tel:0123456", "_blank", True),
    ("https://example.invalid/same-window", "", False),
    ("https://-example.invalid/", "_blank", False),
    ("file:///etc/hostname", "_blank", False),
    ("ftp://example.invalid/", "_blank", False),
]
SENTINEL = "https://example.invalid/last"


def test_blank_links_go_to_the_desktops_handler(tmp_path):
    dirs = harness.SessionDirs(str(tmp_path / "rig"))
    log = os.path.join(dirs.root, "opened.log")
    handler = os.path.join(dirs.root, "handler")
    with open(handler, "w") as f:
        f.write(f'#!/bin/sh\necho "$1" >> {log}\n')
    os.chmod(handler, 0o755)
    schemes = ["https", "http", "mailto", "tel", "ftp", "file"]
    os.makedirs(os.path.join(dirs.data_home, "applications"))
    with open(os.path.join(dirs.data_home, "applications", "test-handler.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test handler\n"
                f"Exec={handler} %u\nMimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
    with open(os.path.join(dirs.config_home, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(f"x-scheme-handler/{s}=test-handler.desktop\n" for s in schemes))

    with harness.Session(dirs) as s:
        # Once the role is known, the first-run chooser makes what is under it inert; the
        # test's links come after it, so that they stay clickable.
        s.wait_for_page("document.getElementById('role-picker').classList.contains('on')")
        s.execute("const links = arguments[0];"
                  "links.forEach(([href, target], i) => { const a = document.createElement('a'); a.href = href;"
                  "  if (target) a.target = target; a.textContent = 'link ' + i;"
                  "  a.style.cssText = `position:fixed;left:40px;top:${60 + 50 * i}px;height:40px;width:300px;"
                  "    display:block;z-index:99999;background:#ff0`; document.body.appendChild(a); });",
                  [[h, t] for h, t, _ in LINKS] + [[SENTINEL, "_blank"]])
        x, y, _, _ = s.x11_geometry()
        for i in range(len(LINKS) + 1):
            pointer(["mousemove", str(x + 100), str(y + 80 + 50 * i)], ["click", "1"])

        def opened():
            if not os.path.exists(log):
                return None
            with open(log) as f:
                lines = f.read().split()
            return lines if SENTINEL in lines else None
        lines = harness.wait_until(opened, "the last link to open")
        assert sorted(lines) == sorted([h for h, _, yes in LINKS if yes] + [SENTINEL])
        assert s.execute("return location.protocol") == "rirazoduz:"
