#!/usr/bin/env python3
"""Tests of check-layers.py on a tiny checkout in a temporary directory: a clean tree passes,
and each case adds one fault to it that the script must report, alone and exactly."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers.py")

# A clean tree that uses every allowance of the table: the configuration's exception, the tag's
# file rule, a generated header beside its includer, external headers, lower links.
CLEAN_TREE = {
    "platform/CMakeLists.txt":
        "add_library(t35_platform STATIC hresult.cpp)\n"
        "target_link_libraries(t35_platform PUBLIC Threads::Threads)  # t35_snp in a comment\n",
    "platform/hresult.h": '#include <cstdint>\n#include "gtest/gtest.h"\n',
    "platform/hresult.cpp": '#include "platform/hresult.h"\n',
    "toolkit/CMakeLists.txt":
        "add_library(t35_toolkit STATIC tag.cpp)\n"
        "target_link_libraries(t35_toolkit\n  PUBLIC t35_platform\n  PRIVATE Threads::Threads)\n",
    "toolkit/tag.h": '#include "platform/hresult.h"\n',
    "toolkit/tag.cpp": '#include "tag.h"\n',
    "server/snp/snp_records.h": '#include "toolkit/tag.h"\n',
    "server/snp/snp_tag.cpp": '#include "server/config/address_nodes.h"\n',
    "server/config/address_nodes.h": '#include "server/snp/snp_records.h"\n',
    "chooser/chooser_dialog_test.cpp": '#include "chooser_dialog_test.moc"\n',
    "tools/main.cpp": '#include "server/config/address_nodes.h"\n#include "chooser/x.h"\n',
}

# (what the case shows, files added or replaced, the one line expected).
FAULTS = [
    ("toolkit including the driver", {"toolkit/scan.cpp": '// x\n#include "server/snp/snp_records.h"\n'},
     "toolkit/scan.cpp:2: toolkit may not include server/snp/snp_records.h"),
    ("a relative path out of its layer", {"toolkit/scan.cpp": '#include "../server/snp/snp_records.h"\n'},
     "toolkit/scan.cpp:1: toolkit may not include ../server/snp/snp_records.h"),
    ("platform including the toolkit", {"platform/trace.cpp": '#include "toolkit/tag.h"\n'},
     "platform/trace.cpp:1: platform may not include toolkit/tag.h"),
    ("the tag's allowance is for the tag only",
     {"server/snp/snp_link.cpp": '#include "server/config/address_nodes.h"\n'},
     "server/snp/snp_link.cpp:1: server/snp may not include server/config/address_nodes.h"),
    ("the chooser including the driver", {"chooser/store.cc": '  #  include "server/snp/snp_records.h"\n'},
     "chooser/store.cc:1: chooser may not include server/snp/snp_records.h"),
    ("a folder with no row", {"frontend/ua.cpp": '#include "toolkit/tag.h"\n'},
     "frontend/ua.cpp:1: frontend has no row in the layer table"),
    ("the toolkit linking the driver",
     {"toolkit/CMakeLists.txt": "add_library(t35_toolkit STATIC tag.cpp)\n"
                                "target_link_libraries(t35_toolkit PUBLIC t35_platform t35_snp)\n"},
     "toolkit/CMakeLists.txt:2: toolkit may not link t35_snp"),
    ("the platform linking the toolkit",
     {"platform/serial.cmake": "target_link_libraries(t35_platform PRIVATE\n  t35_toolkit)\n"},
     "platform/serial.cmake:1: platform may not link t35_toolkit"),
]


def make_checkout(directory, files):
    for path, text in files.items():
        full = os.path.join(directory, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    subprocess.run(["git", "init", "-q", directory], check=True, env=env)
    subprocess.run(["git", "-C", directory, "add", "--", *files], check=True, env=env)


def run_check(files):
    with tempfile.TemporaryDirectory() as directory:
        make_checkout(directory, files)
        result = subprocess.run([sys.executable, SCRIPT, "--root", directory],
                                capture_output=True, text=True)
    return result.returncode, result.stdout.splitlines()


class CheckLayersTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        self.assertEqual(run_check(CLEAN_TREE), (0, []))

    def test_each_fault_is_reported_alone(self):
        for what, added, expected in FAULTS:
            with self.subTest(what):
                self.assertEqual(run_check({**CLEAN_TREE, **added}), (1, [expected]))

    def test_untracked_files_are_not_checked(self):
        with tempfile.TemporaryDirectory() as directory:
            make_checkout(directory, CLEAN_TREE)
            with open(os.path.join(directory, "toolkit", "wip.cpp"), "w", encoding="utf-8") as f:
                f.write('#include "server/snp/snp_records.h"\n')
            result = subprocess.run([sys.executable, SCRIPT, "--root", directory],
                                    capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout), (0, ""))

    def test_a_tree_without_git_fails_clearly(self):
        with tempfile.TemporaryDirectory() as directory:
            # Keeps git from finding a checkout that holds the temporary directory.
            env = {**os.environ, "GIT_CEILING_DIRECTORIES": os.path.dirname(directory)}
            result = subprocess.run([sys.executable, SCRIPT, "--root", directory],
                                    capture_output=True, text=True, env=env)
        self.assertEqual(result.returncode, 2)
        self.assertIn(directory, result.stderr)


if __name__ == "__main__":
    unittest.main()
