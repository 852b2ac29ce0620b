#!/usr/bin/env python3
"""The install list (cmake/actTowerInstallList.cmake) and the uninstall by it (scripts/uninstall.sh),
on a small package of the project's layout installed by CMake: an uninstall leaves the prefix as
it was before the install, the folders that were there (even empty) included, and a staged
install (DESTDIR) lists its files as they will stand.

  tests/system/install/installList_test.py SOURCE_TREE
"""
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = ""
# Files into a shared folder (bin), a folder of the package's own and one below it, the docs.
PROJECT = """cmake_minimum_required(VERSION 3.25)
project(fixture NONE)
include({source}/cmake/actTowerInstallList.cmake)
actTower_install_list_begin(LIST share/actTower/install_manifest.txt FOLDERS bin lib
  OWNED include/actTower share/actTower share/doc/actTower)
file(WRITE ${{CMAKE_BINARY_DIR}}/a "a\\n")
install(PROGRAMS ${{CMAKE_BINARY_DIR}}/a DESTINATION bin RENAME towerhost)
install(FILES ${{CMAKE_BINARY_DIR}}/a DESTINATION lib RENAME libx.so)
install(FILES ${{CMAKE_BINARY_DIR}}/a DESTINATION include/actTower RENAME x.h)
install(FILES ${{CMAKE_BINARY_DIR}}/a DESTINATION share/actTower/models RENAME tower.gltf)
install(FILES ${{CMAKE_BINARY_DIR}}/a DESTINATION share/doc/actTower RENAME README.md)
actTower_install_list_end()
"""


def tree(root):
    """Every folder and file below root, relative to it; folders end with '/'."""
    found = set()
    for folder, folders, files in os.walk(root):
        found.update(os.path.relpath(os.path.join(folder, f), root) + "/" for f in folders)
        found.update(os.path.relpath(os.path.join(folder, f), root) for f in files)
    return found


class InstallList(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.project = os.path.join(cls.temp.name, "project")
        cls.build = os.path.join(cls.temp.name, "build")
        os.mkdir(cls.project)
        with open(os.path.join(cls.project, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT.format(source=SOURCE))
        cls.run_ok(["cmake", "-S", cls.project, "-B", cls.build])

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    @staticmethod
    def run_ok(command, cwd=None, env=None):
        done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"{' '.join(command)} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
        return done.stdout

    def install(self, prefix, cwd=None, destdir=None):
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        if destdir is not None:
            env["DESTDIR"] = destdir
        self.run_ok(["cmake", "--install", self.build, "--prefix", prefix], cwd=cwd, env=env)

    def uninstall(self, prefix, cwd=None):
        return self.run_ok(["bash", os.path.join(SOURCE, "scripts", "uninstall.sh"), prefix], cwd=cwd)

    def test_uninstall_leaves_the_prefix_as_the_install_found_it(self):
        base = tempfile.mkdtemp(dir=self.temp.name)
        cases = [
            # name, folders there before (relative to the prefix), the prefix there before
            ("a prefix the install makes", [], False),
            ("an empty prefix", [], True),
            ("a fresh system's empty shared folders", ["bin", "lib", "include", "share/doc", "share/man"], True),
            ("an empty folder of the package's own", ["share/actTower/old"], True),
        ]
        for name, before, prefix_there in cases:
            with self.subTest(name):
                prefix = tempfile.mkdtemp(dir=base)
                if not prefix_there:
                    os.rmdir(prefix)
                    prefix = os.path.join(prefix, "deeper")
                for folder in before:
                    os.makedirs(os.path.join(prefix, folder))
                found = tree(prefix) if prefix_there else None
                self.install(prefix)
                self.assertIn("bin/towerhost", tree(prefix))
                said = self.uninstall(prefix)
                self.assertIn(f"removed 6 files of actTower from '{prefix}'", said)
                if prefix_there:
                    self.assertEqual(tree(prefix), found)
                else:
                    self.assertFalse(os.path.exists(prefix), tree(prefix))
                    self.assertTrue(os.path.isdir(os.path.dirname(prefix)), "a folder above the prefix went")

    def test_installed_twice_then_uninstalled_leaves_nothing_it_made(self):
        prefix = os.path.join(tempfile.mkdtemp(dir=self.temp.name), "prefix")
        self.install(prefix)
        self.install(prefix)
        self.uninstall(prefix)
        self.assertFalse(os.path.exists(prefix))

    def test_a_folder_holding_a_users_file_stays(self):
        prefix = os.path.join(tempfile.mkdtemp(dir=self.temp.name), "prefix")
        self.install(prefix)
        with open(os.path.join(prefix, "share/actTower/models/mine.gltf"), "w") as f:
            f.write("{}")
        self.uninstall(prefix)
        self.assertEqual(tree(prefix), {"share/", "share/actTower/", "share/actTower/models/",
                                        "share/actTower/models/mine.gltf"})

    def test_relative_prefix_and_staged_installs_list_what_uninstall_finds(self):
        work = tempfile.mkdtemp(dir=self.temp.name)
        # A relative prefix, taken from the current folder.
        self.install("rel", cwd=work)
        with open(os.path.join(work, "rel/share/actTower/install_manifest.txt")) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[-1], os.path.join(work, "rel/share/actTower/install_manifest.txt"))
        self.assertIn(os.path.join(work, "rel") + "/", lines)
        self.uninstall("rel", cwd=work)
        self.assertFalse(os.path.exists(os.path.join(work, "rel")))
        # Staged under DESTDIR, absolute and relative: the list names /opt/tower, as the files
        # will stand, and only the package's own folders among those the install made.
        for destdir in (os.path.join(work, "stage"), "stage2"):
            with self.subTest(destdir=destdir):
                self.install("/opt/tower", cwd=work, destdir=destdir)
                staged = os.path.join(work, destdir, "opt/tower")
                with open(os.path.join(staged, "share/actTower/install_manifest.txt")) as f:
                    lines = f.read().splitlines()
                self.assertIn("/opt/tower/bin/towerhost", lines)
                self.assertEqual(lines[-1], "/opt/tower/share/actTower/install_manifest.txt")
                folders = sorted(line for line in lines if line.endswith("/"))
                self.assertEqual(folders, ["/opt/tower/include/actTower/", "/opt/tower/share/actTower/",
                                           "/opt/tower/share/actTower/models/", "/opt/tower/share/doc/actTower/"])
                self.uninstall(staged)
                self.assertEqual(tree(staged), {"bin/", "lib/", "include/", "share/", "share/doc/"})


if __name__ == "__main__":
    SOURCE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
