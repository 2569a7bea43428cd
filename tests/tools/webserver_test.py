"""The demo and test web server's mounts: a symbolic link never serves a file from outside the
folder it sits in, and a mount that could serve nothing is refused when the server starts; a
path given with --empty answers 204. It listens on loopback only."""
import os
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "webserver.py")


class Folders:
    """A site folder, a folder to mount, and a secret file outside both."""

    def __init__(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="webserver-test-")
        top = self.scratch.name
        self.site = os.path.join(top, "site")
        self.mounted = os.path.join(top, "mounted")
        os.makedirs(self.site)
        os.makedirs(self.mounted)
        self.secret = os.path.join(top, "secret.txt")
        for path, text in ((self.secret, "secret"), (os.path.join(self.site, "page.html"), "page"),
                           (os.path.join(self.mounted, "inside.js"), "inside")):
            with open(path, "w") as f:
                f.write(text)
        os.symlink(self.secret, os.path.join(self.mounted, "out.js"))
        os.symlink(self.secret, os.path.join(self.site, "out.txt"))
        os.symlink(os.path.dirname(self.secret), os.path.join(self.site, "up"))
        # A link that stays inside its folder is still served.
        os.symlink("page.html", os.path.join(self.site, "alias.html"))


def start(folders, *mounts, empty=None):
    server = subprocess.Popen([sys.executable, SERVER, folders.site, "--port", "0",
                               *[f"--mount={m}" for m in mounts], *(["--empty", empty] if empty else [])],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return server


def get(port, path):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=5) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, ""


class WebServerMounts(unittest.TestCase):
    def setUp(self):
        self.folders = Folders()
        self.addCleanup(self.folders.scratch.cleanup)

    def test_links_out_of_a_folder_are_not_followed(self):
        server = start(self.folders, f"/vendor/={self.folders.mounted}", empty="/nothing.json")
        try:
            heading = server.stdout.readline()
            self.assertIn("serving", heading)
            port = int(heading.rsplit(":", 1)[1])
            cases = [
                ("/nothing.json", (204, "")),
                ("/vendor/inside.js", (200, "inside")),
                ("/vendor/out.js", (404, "")),
                ("/page", (200, "page")),
                ("/alias", (200, "page")),
                ("/out.txt", (404, "")),
                ("/up/secret.txt", (404, "")),
            ]
            for path, expected in cases:
                with self.subTest(path=path):
                    self.assertEqual(get(port, path), expected)
        finally:
            server.kill()
            server.wait()
            server.stdout.close()
            server.stderr.close()

    def test_a_mount_that_serves_nothing_is_refused_at_start(self):
        f = self.folders
        missing = os.path.join(f.scratch.name, "missing")
        file = os.path.join(f.mounted, "inside.js")
        cases = [
            (f"/vendor={f.mounted}", "is a folder; end the path with / to serve it"),
            (f"/vendor/={missing}", "does not exist"),
            (f"/config.json={missing}", "does not exist"),
            (f"/vendor/={file}", "ends with / and so names a folder"),
        ]
        for mount, words in cases:
            with self.subTest(mount=mount):
                server = start(f, mount)
                try:
                    out, err = server.communicate(timeout=20)
                finally:
                    if server.poll() is None:
                        server.kill()
                        server.wait()
                self.assertEqual(server.returncode, 2, out)
                self.assertIn(words, err)
                self.assertNotIn("serving", out)


if __name__ == "__main__":
    unittest.main()
