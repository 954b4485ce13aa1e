#!/usr/bin/env python3
"""Generates the namespace-0 tables of the OPC UA front end from the standard NodeSet2 XML.

Reads Opc.Ua.NodeSet2.xml and writes a C++ source that defines the constant tables behind
frontend/opcua/ns0.h: every node sorted by numeric id and one flat reference array in which
each node's references form one run. Every reference is on both of its ends: the XML often
lists a reference on one node only, so the generator adds the inverse on the target unless the
target already lists it.

Usage: gen_ns0.py NODESET_XML OUTPUT_CPP

Exits 0 after writing OUTPUT_CPP (a regular file is replaced atomically, so a failed run
leaves no half file); exits 1 with `FILE:LINE: <Element NodeId=...>: what is wrong` on stderr
when the XML cannot be read or holds something the tables cannot carry; exits 2 on a usage
error.
"""

import os
import sys
import tempfile
import xml.parsers.expat

# The DataType of a Variable or VariableType that names none.
BASE_DATA_TYPE = 24

# NodeSet2 element name -> NodeClass enumerator of ns0.h.
NODE_CLASSES = {
    "UAObject": "kObject",
    "UAVariable": "kVariable",
    "UAMethod": "kMethod",
    "UAObjectType": "kObjectType",
    "UAVariableType": "kVariableType",
    "UAReferenceType": "kReferenceType",
    "UADataType": "kDataType",
    "UAView": "kView",
}


class XmlError(Exception):
    """A fault in the XML, named by file, line and element."""


class Element:
    __slots__ = ("tag", "attrs", "children", "text", "line")

    def __init__(self, tag, attrs, line):
        self.tag = tag
        self.attrs = attrs
        self.children = []
        self.text = ""
        self.line = line

    def child(self, tag):
        for c in self.children:
            if c.tag == tag:
                return c
        return None


def local_name(name):
    return name.rsplit(":", 1)[-1]


def parse_tree(path):
    """Parses the XML into Elements that keep their line numbers, for messages."""
    parser = xml.parsers.expat.ParserCreate()
    stack = []
    root = []

    def start(name, attrs):
        e = Element(local_name(name), attrs, parser.CurrentLineNumber)
        if stack:
            stack[-1].children.append(e)
        else:
            root.append(e)
        stack.append(e)

    def end(_name):
        e = stack.pop()
        e.text = e.text.strip()

    def chars(data):
        if stack:
            stack[-1].text += data

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = chars
    try:
        with open(path, "rb") as f:
            parser.ParseFile(f)
    except OSError as e:
        raise XmlError(f"{path}: cannot read: {e.strerror}") from None
    except xml.parsers.expat.ExpatError as e:
        raise XmlError(f"{path}:{e.lineno}: not well-formed XML: "
                       f"{xml.parsers.expat.ErrorString(e.code)}") from None
    if not root or root[0].tag != "UANodeSet":
        raise XmlError(f"{path}:1: the root element is not UANodeSet")
    return root[0]


class Generator:
    def __init__(self, path):
        self.path = path
        self.aliases = {}

    def fail(self, element, what):
        node_id = element.attrs.get("NodeId")
        name = f"<{element.tag} NodeId=\"{node_id}\">" if node_id else f"<{element.tag}>"
        raise XmlError(f"{self.path}:{element.line}: {name}: {what}")

    def numeric_id(self, element, text, what):
        """The numeric id of a namespace-0 NodeId written as an alias or `i=N` (or `ns=0;i=N`)."""
        text = self.aliases.get(text.strip(), text.strip())
        if text.startswith("ns=0;"):
            text = text[len("ns=0;"):]
        if not text.startswith("i="):
            self.fail(element, f"{what} \"{text}\" is not a numeric NodeId of namespace 0")
        try:
            value = int(text[2:], 10)
        except ValueError:
            value = -1
        if not 0 <= value <= 0xFFFFFFFF:
            self.fail(element, f"{what} \"{text}\" is not a numeric NodeId of namespace 0")
        return value

    def boolean(self, element, name, default):
        text = element.attrs.get(name)
        if text is None:
            return default
        if text in ("true", "1"):
            return True
        if text in ("false", "0"):
            return False
        self.fail(element, f"{name}=\"{text}\" is not a boolean")

    def integer(self, element, name, default, low, high):
        text = element.attrs.get(name)
        if text is None:
            return default
        try:
            value = int(text, 10)
        except ValueError:
            value = None
        if value is None or not low <= value <= high:
            self.fail(element, f"{name}=\"{text}\" is not an integer in {low}..{high}")
        return value

    def read_aliases(self, root):
        aliases = root.child("Aliases")
        for a in aliases.children if aliases else []:
            if a.tag != "Alias" or "Alias" not in a.attrs:
                self.fail(a, "an alias needs an Alias attribute")
            self.aliases[a.attrs["Alias"]] = a.text

    def read_node(self, e):
        cls = NODE_CLASSES[e.tag]
        node_id = self.numeric_id(e, e.attrs.get("NodeId", ""), "NodeId")
        browse = e.attrs.get("BrowseName")
        if not browse:
            self.fail(e, "no BrowseName")
        if ":" in browse:
            prefix, rest = browse.split(":", 1)
            if prefix.isdigit():
                if prefix != "0":
                    self.fail(e, f"BrowseName \"{browse}\" is not of namespace 0")
                browse = rest
        display = e.child("DisplayName")
        is_variable = cls in ("kVariable", "kVariableType")
        data_type = 0
        if is_variable:
            data_type = self.numeric_id(e, e.attrs.get("DataType", f"i={BASE_DATA_TYPE}"),
                                        "DataType")
        dims = e.attrs.get("ArrayDimensions", "").strip()
        inverse = e.child("InverseName")
        is_type = cls in ("kObjectType", "kVariableType", "kReferenceType", "kDataType")
        is_reference_type = cls == "kReferenceType"
        node = {
            "id": node_id,
            "class": cls,
            "browse": browse,
            "display": display.text if display is not None and display.text else browse,
            "abstract": self.boolean(e, "IsAbstract", False) and is_type,
            "symmetric": self.boolean(e, "Symmetric", False) and is_reference_type,
            "inverse": inverse.text if inverse is not None and is_reference_type else "",
            "notifier": (self.integer(e, "EventNotifier", 0, 0, 255)
                         if cls in ("kObject", "kView") else 0),
            "data_type": data_type,
            "value_rank": self.integer(e, "ValueRank", -1, -3, 0x7FFFFFFF) if is_variable else -1,
            "dims": len(dims.split(",")) if dims and is_variable else 0,
            "access": self.integer(e, "AccessLevel", 1, 0, 255) if cls == "kVariable" else 0,
            "executable": self.boolean(e, "Executable", True) if cls == "kMethod" else False,
            "refs": [],
            "element": e,
        }
        if node["dims"] > 255:
            self.fail(e, f"ArrayDimensions=\"{dims}\" has more than 255 dimensions")
        refs = e.child("References")
        for r in refs.children if refs else []:
            if r.tag != "Reference":
                continue
            ref_type = self.numeric_id(r, r.attrs.get("ReferenceType", ""), "ReferenceType")
            target = self.numeric_id(r, r.text, "the target")
            node["refs"].append((ref_type, target, self.boolean(r, "IsForward", True), r))
        return node

    def read(self):
        root = parse_tree(self.path)
        self.read_aliases(root)
        nodes = {}
        for e in root.children:
            if e.tag not in NODE_CLASSES:
                continue
            node = self.read_node(e)
            if node["id"] in nodes:
                self.fail(e, f"NodeId i={node['id']} is defined twice")
            nodes[node["id"]] = node
        if not nodes:
            raise XmlError(f"{self.path}:{root.line}: <UANodeSet>: no nodes")
        self.check(nodes)
        return nodes

    def check(self, nodes):
        for node in nodes.values():
            if node["data_type"]:
                t = nodes.get(node["data_type"])
                if t is None or t["class"] != "kDataType":
                    self.fail(node["element"], f"DataType i={node['data_type']} is not a DataType")
            for ref_type, _, _, r in node["refs"]:
                t = nodes.get(ref_type)
                if t is None or t["class"] != "kReferenceType":
                    self.fail(r, f"ReferenceType i={ref_type} is not a ReferenceType")


def link(nodes):
    """Each node's references without duplicates, each also on its target; returns the number of
    inverses added and the references whose target is not in the XML."""
    have = {n: set() for n in nodes}
    lists = {n: [] for n in nodes}
    for node_id in sorted(nodes):
        for ref_type, target, forward, _ in nodes[node_id]["refs"]:
            key = (ref_type, target, forward)
            if key not in have[node_id]:
                have[node_id].add(key)
                lists[node_id].append(key)
    added = 0
    dangling = []
    for node_id in sorted(nodes):
        for ref_type, target, forward in list(lists[node_id]):
            if target not in nodes:
                dangling.append((node_id, ref_type, target, forward))
                continue
            key = (ref_type, node_id, not forward)
            if key not in have[target]:
                have[target].add(key)
                lists[target].append(key)
                added += 1
    return lists, added, dangling


def cpp_string(text):
    out = []
    for ch in text:
        if ch in "\\\"":
            out.append("\\" + ch)
        elif 0x20 <= ord(ch) < 0x7F:
            out.append(ch)
        else:
            # Hex escapes of the UTF-8 bytes, each its own literal piece so that a following
            # hex digit is not read as part of the escape.
            out.append("".join(f"\\x{b:02x}\"\"" for b in ch.encode("utf-8")))
    return "\"" + "".join(out) + "\""


def render(nodes, lists, added, dangling, source_name):
    ids = sorted(nodes)
    node_lines = []
    ref_lines = []
    first = 0
    for node_id in ids:
        n = nodes[node_id]
        refs = lists[node_id]
        inverse = cpp_string(n["inverse"]) if n["inverse"] else "{}"
        node_lines.append(
            f"    {{{node_id}, NodeClass::{n['class']}, {cpp_string(n['browse'])}, "
            f"{cpp_string(n['display'])}, {first}, {len(refs)}, {str(n['abstract']).lower()}, "
            f"{str(n['symmetric']).lower()}, {inverse}, {n['notifier']}, {n['data_type']}, "
            f"{n['value_rank']}, {n['dims']}, {n['access']}, {str(n['executable']).lower()}}},")
        for ref_type, target, forward in refs:
            ref_lines.append(f"    {{{ref_type}, {target}, {str(forward).lower()}}},")
        first += len(refs)
    dangling_note = "".join(
        f"//   i={s} {'->' if f else '<-'} i={t} (reference type i={r})\n"
        for s, r, t, f in dangling) or "//   none\n"
    return (
        f"// Generated by frontend/opcua/gen_ns0.py from {source_name}; do not edit.\n"
        f"// {len(ids)} nodes (every node of the XML), {len(ref_lines)} references, of which "
        f"{added} are\n"
        "// inverses that the XML lists on one end only.\n"
        "// References whose target is not a node of the XML (kept, with no inverse):\n"
        f"{dangling_note}"
        "\n"
        "#include \"frontend/opcua/ns0_table.h\"\n"
        "\n"
        "namespace t35::ua {\n"
        "namespace {\n"
        "\n"
        "constexpr Ns0Node kNodes[] = {\n"
        + "\n".join(node_lines) + "\n"
        "};\n"
        "\n"
        "constexpr Ns0Reference kReferences[] = {\n"
        + "\n".join(ref_lines) + "\n"
        "};\n"
        "\n"
        "}  // namespace\n"
        "\n"
        "std::span<const Ns0Node> Ns0NodeTable() { return kNodes; }\n"
        "std::span<const Ns0Reference> Ns0ReferenceTable() { return kReferences; }\n"
        "\n"
        "}  // namespace t35::ua\n")


def write_output(path, text):
    """Replaces a regular file atomically; writes anything else (a pipe, /dev/stdout) in place,
    since renaming over it would replace the device or link itself."""
    if os.path.islink(path) or (os.path.exists(path) and not os.path.isfile(path)):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(dir=directory, prefix=".gen_ns0.")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def main(argv):
    if len(argv) != 3:
        print(__doc__.split("\n\n")[2], file=sys.stderr)
        return 2
    xml_path, out_path = argv[1], argv[2]
    try:
        nodes = Generator(xml_path).read()
    except XmlError as e:
        print(f"gen_ns0.py: {e}", file=sys.stderr)
        return 1
    lists, added, dangling = link(nodes)
    text = render(nodes, lists, added, dangling, os.path.basename(xml_path))
    try:
        write_output(out_path, text)
    except OSError as e:
        print(f"gen_ns0.py: {out_path}: cannot write: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
