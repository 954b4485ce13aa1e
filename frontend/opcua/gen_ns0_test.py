#!/usr/bin/env python3
"""Tests of gen_ns0.py on small NodeSet2 files: references on both ends, defaults, and a
message naming the file, line and element for each XML it cannot turn into tables."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import gen_ns0  # noqa: E402

HEADER = """<?xml version="1.0" encoding="utf-8"?>
<UANodeSet xmlns="http://opcfoundation.org/UA/2011/03/UANodeSet.xsd">
  <Aliases>
    <Alias Alias="Int32">i=6</Alias>
    <Alias Alias="HasSubtype">i=45</Alias>
    <Alias Alias="HasComponent">i=47</Alias>
  </Aliases>
  <UADataType NodeId="i=6" BrowseName="Int32"><DisplayName>Int32</DisplayName></UADataType>
  <UADataType NodeId="i=24" BrowseName="BaseDataType" IsAbstract="true">
    <References><Reference ReferenceType="HasSubtype">i=6</Reference></References>
  </UADataType>
  <UAReferenceType NodeId="i=45" BrowseName="HasSubtype"><InverseName>SubtypeOf</InverseName>
  </UAReferenceType>
  <UAReferenceType NodeId="i=47" BrowseName="HasComponent"/>
"""
FOOTER = "</UANodeSet>\n"

# A parent listing its component, the component listing it back, and a method listed only on
# the method's side.
VALID_BODY = """  <UAObject NodeId="i=100" BrowseName="Box" EventNotifier="1">
    <DisplayName>The box</DisplayName>
    <References>
      <Reference ReferenceType="HasComponent">i=101</Reference>
      <Reference ReferenceType="i=47">i=101</Reference>
    </References>
  </UAObject>
  <UAVariable NodeId="i=101" BrowseName="Level" DataType="Int32" ArrayDimensions="0,8">
    <References><Reference ReferenceType="HasComponent" IsForward="false">i=100</Reference>
    </References>
  </UAVariable>
  <UAMethod NodeId="i=102" BrowseName="Open">
    <References><Reference ReferenceType="HasComponent" IsForward="false">i=100</Reference>
    </References>
  </UAMethod>
"""


def write(directory, body):
    path = os.path.join(directory, "nodeset.xml")
    with open(path, "w", encoding="utf-8") as f:
        f.write(HEADER + body + FOOTER)
    return path


def run(xml_path, out_path):
    return subprocess.run([sys.executable, os.path.join(HERE, "gen_ns0.py"), xml_path, out_path],
                          capture_output=True, text=True)


class Generates(unittest.TestCase):
    def test_references_on_both_ends_once(self):
        with tempfile.TemporaryDirectory() as d:
            nodes = gen_ns0.Generator(write(d, VALID_BODY)).read()
        lists, added, dangling = gen_ns0.link(nodes)
        self.assertEqual(lists[100], [(47, 101, True), (47, 102, True)])
        self.assertEqual(lists[101], [(47, 100, False)])
        self.assertEqual(lists[102], [(47, 100, False)])
        self.assertEqual(lists[6], [(45, 24, False)])
        self.assertEqual(added, 2)  # 100 -> 102 and 6 <- 24
        self.assertEqual(dangling, [])

    def test_attributes_and_defaults(self):
        with tempfile.TemporaryDirectory() as d:
            nodes = gen_ns0.Generator(write(d, VALID_BODY)).read()
        box, level, method = nodes[100], nodes[101], nodes[102]
        self.assertEqual((box["display"], box["notifier"], box["access"]), ("The box", 1, 0))
        self.assertEqual((level["display"], level["data_type"], level["value_rank"],
                          level["dims"], level["access"]), ("Level", 6, -1, 2, 1))
        self.assertTrue(method["executable"])
        self.assertTrue(nodes[24]["abstract"])
        self.assertEqual(nodes[45]["inverse"], "SubtypeOf")

    def test_dangling_target_is_reported_in_the_output(self):
        body = ('  <UAObject NodeId="i=100" BrowseName="Box"><References>'
                '<Reference ReferenceType="HasComponent">i=999</Reference>'
                '</References></UAObject>\n')
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "out.cpp")
            result = run(write(d, body), out)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(out, encoding="utf-8") as f:
                self.assertIn("//   i=100 -> i=999 (reference type i=47)", f.read())

    def test_output_that_is_no_regular_file_is_written_in_place(self):
        with tempfile.TemporaryDirectory() as d:
            fifo = os.path.join(d, "out.fifo")
            os.mkfifo(fifo)
            proc = subprocess.Popen([sys.executable, os.path.join(HERE, "gen_ns0.py"),
                                     write(d, VALID_BODY), fifo], stderr=subprocess.PIPE)
            with open(fifo, encoding="utf-8") as f:
                text = f.read()
            self.assertEqual(proc.wait(timeout=60), 0, proc.stderr.read())
            proc.stderr.close()
            self.assertIn("constexpr Ns0Node kNodes[]", text)
            self.assertTrue(os.path.exists(fifo) and not os.path.isfile(fifo))


class Refuses(unittest.TestCase):
    # (body, line of the fault in the file, what the message must name)
    CASES = [
        ('  <UAObject NodeId="i=100" BrowseName="Box">\n  </UAVariable>\n', 16,
         "not well-formed"),
        ('  <UAVariable NodeId="i=100" BrowseName="X" DataType="Int99"/>\n', 15,
         '<UAVariable NodeId="i=100">: DataType "Int99"'),
        ('  <UAVariable NodeId="i=100" BrowseName="X" DataType="i=47"/>\n', 15,
         "DataType i=47 is not a DataType"),
        ('  <UAObject NodeId="ns=1;i=5" BrowseName="X"/>\n', 15,
         '<UAObject NodeId="ns=1;i=5">: NodeId'),
        ('  <UAObject NodeId="i=6" BrowseName="X"/>\n', 15, "i=6 is defined twice"),
        ('  <UAObjectType NodeId="i=100" BrowseName="X" IsAbstract="yes"/>\n', 15,
         'IsAbstract="yes" is not a boolean'),
        ('  <UAObject NodeId="i=100" BrowseName="X" EventNotifier="256"/>\n', 15,
         'EventNotifier="256"'),
        ('  <UAObject NodeId="i=100" BrowseName="X"><References>\n'
         '    <Reference ReferenceType="i=6">i=24</Reference></References></UAObject>\n', 16,
         "<Reference>: ReferenceType i=6 is not a ReferenceType"),
        ('  <UAObject NodeId="i=100" BrowseName="2:X"/>\n', 15, "not of namespace 0"),
    ]

    def test_message_names_file_line_and_element(self):
        for body, line, what in self.CASES:
            with self.subTest(what=what), tempfile.TemporaryDirectory() as d:
                xml_path = write(d, body)
                out = os.path.join(d, "out.cpp")
                result = run(xml_path, out)
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"{xml_path}:{line}: ", result.stderr)
                self.assertIn(what, result.stderr)
                self.assertFalse(os.path.exists(out))

    def test_missing_file(self):
        with tempfile.TemporaryDirectory() as d:
            result = run(os.path.join(d, "absent.xml"), os.path.join(d, "out.cpp"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("absent.xml: cannot read", result.stderr)


if __name__ == "__main__":
    unittest.main()
