# SPDX-License-Identifier: Apache-2.0
"""The debugger reader on memory images built here: what it says of what a live
program never shows (memory missing from a core, a damaged list or tree, a name
that needs quoting), the forms of its lines, and the names it folds.

    python3 reader_test.py TOOLS_DIR
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else "tools/debugger")
import velkor_reader as vr  # noqa: E402

FIND_PROVIDER = {
    "libstdc++": "_ZN6velkor13ConfigurationINS_1REE12findProviderEyRKNSt7__cxx1112basic_string"
                 "IcSt11char_traitsIcESaIcEEE",
    "libc++": "_ZN6velkor13ConfigurationINS_1REE12findProviderEyRKNSt3__112basic_string"
              "IcNS3_11char_traitsIcEENS3_9allocatorIcEEEE",
    "ndk": "_ZN6velkor13ConfigurationINS_1REE12findProviderEyRKNSt6__ndk112basic_string"
           "IcNS3_11char_traitsIcEENS3_9allocatorIcEEEE",
}


class Image:
    """A process's memory, made of objects laid out as the reader expects them."""

    def __init__(self, runtime="libstdc++", pointer_size=8, architecture="x86_64"):
        self.runtime = "libc++" if runtime == "ndk" else runtime
        self.pointer_size = pointer_size
        self.architecture = architecture
        self.layout = vr.Layout(self.runtime, pointer_size, 4 if architecture == "i386" else 8)
        self.memory = {}
        self.symbols = {FIND_PROVIDER[runtime]: 0x1000}
        self.code = {}
        self.unreadable = set()
        self.next = 0x10000

    # -- the target's interface --------------------------------------------------
    def read(self, address, size):
        data = bytearray()
        for a in range(address, address + size):
            if a in self.unreadable or a not in self.memory:
                raise vr.ReadError("no memory at {:#x}".format(a))
            data.append(self.memory[a])
        return bytes(data)

    def symbol(self, mangled):
        return self.symbols.get(mangled)

    def code_name(self, address):
        return self.code.get(address, (None, None, 0))

    # -- building ------------------------------------------------------------------
    def allocate(self, size):
        address = self.next
        self.next += (size + 15) // 16 * 16 + 16
        for a in range(address, address + size):
            self.memory[a] = 0
        return address

    def pointer_at(self, address):
        return int.from_bytes(self.read(address, self.pointer_size), "little")

    def put(self, address, value, size=None):
        size = size or self.pointer_size
        for i, byte in enumerate(value.to_bytes(size, "little", signed=value < 0)):
            self.memory[address + i] = byte

    def o(self, name):
        return self.layout[name]

    def control(self, use):
        block = self.allocate(4 * self.pointer_size)
        width = 4 if self.runtime == "libstdc++" else self.pointer_size
        bias = self.o("control.use_count_bias")
        self.put(block + self.o("control.use_count"), use - bias, width)
        return block

    def string(self, at, text):
        data = text.encode()
        if self.runtime == "libstdc++":
            buffer = self.allocate(len(data) + 1)
            for i, byte in enumerate(data):
                self.memory[buffer + i] = byte
            self.put(at + self.o("string.data"), buffer)
            self.put(at + self.o("string.length"), len(data))
        elif len(data) < 2 * self.pointer_size:
            self.memory[at] = len(data) << 1
            for i, byte in enumerate(data):
                self.memory[at + self.o("string.short_data") + i] = byte
        else:
            buffer = self.allocate(len(data) + 1)
            for i, byte in enumerate(data):
                self.memory[buffer + i] = byte
            self.put(at, 64 | 1)
            self.put(at + self.o("string.long_length"), len(data))
            self.put(at + self.o("string.long_data"), buffer)

    def hash_table(self, at, nodes, value_offset):
        """Links value-builders into an unordered_map at `at`; returns nothing."""
        self.put(at + self.o("hash.count"), len(nodes))
        previous = at + self.o("hash.first")
        for build in nodes:
            node = self.allocate(value_offset + 8 * self.pointer_size)
            self.put(previous, node)
            previous = node
            build(node + value_offset)

    def registry(self, kind, entries):
        vector = self.allocate(3 * self.pointer_size)
        self.symbols[vr.registry_symbol(kind)] = vector
        size = self.o("entry.size")
        begin = self.allocate(max(1, len(entries)) * size)
        self.put(vector + self.o("vector.begin"), begin)
        self.put(vector + self.o("vector.end"), begin + len(entries) * size)
        for i, (factory, mask) in enumerate(entries):
            self.put(begin + i * size + self.o("entry.factory"), factory)
            self.put(begin + i * size + self.o("entry.mask"), mask, 8)
        return vector

    def instances(self, kind, entries):
        """entries: (key, config or None, use count); a balanced enough tree."""
        tree = self.allocate(6 * self.pointer_size)
        self.symbols[vr.instances_symbol(kind)] = tree
        self.put(tree + self.o("map.count"), len(entries))
        nodes = []
        for key, config, use in entries:
            node = self.allocate(self.o("tree_node.value") + 3 * self.pointer_size)
            value = node + self.o("tree_node.value")
            self.put(value + self.o("map_value.key"), key, 4)
            weak = value + self.o("map_value.weak_ptr")
            if config is not None:
                self.put(weak + self.o("shared_ptr.object"), config)
                self.put(weak + self.o("shared_ptr.control"), self.control(use))
            nodes.append(node)

        def link(first, last):
            if first > last:
                return 0
            middle = (first + last) // 2
            self.put(nodes[middle] + self.o("tree_node.left"), link(first, middle - 1))
            self.put(nodes[middle] + self.o("tree_node.right"), link(middle + 1, last))
            return nodes[middle]

        self.put(tree + self.o("map.root"), link(0, len(nodes) - 1))
        return tree, nodes

    def config(self, groups):
        """groups: (mask, [(name, provider address or 0, use count)])."""
        size = self.o("config.hash") + 8
        config = self.allocate(size)

        def group_builder(mask, names):
            def build(value):
                self.put(value + self.o("group_value.key"), mask, 8)

                def name_builder(name, provider, use):
                    def build_name(name_value):
                        self.string(name_value + self.o("provider_value.key"), name)
                        pointer = name_value + self.o("provider_value.shared_ptr")
                        if provider:
                            self.put(pointer + self.o("shared_ptr.object"), provider)
                            self.put(pointer + self.o("shared_ptr.control"), self.control(use))
                    return build_name

                self.hash_table(value + self.o("group_value.map"),
                                [name_builder(*n) for n in names], self.o("hash_node.value"))
            return build

        self.hash_table(config + self.o("config.groups"),
                        [group_builder(m, n) for m, n in groups],
                        self.o("hash_node.value_aligned_8"))
        return config


def report(image, kinds=()):
    return list(vr.report(image, kinds))


class WholeReport(unittest.TestCase):
    def build(self, runtime, pointer_size=8, architecture="x86_64"):
        image = Image(runtime, pointer_size, architecture)
        image.code[0x7000] = ("libalpha.so", "makeAlpha(std::__cxx11::basic_string<char, "
                              "std::char_traits<char>, std::allocator<char> > const&)", 0x1000)
        image.code[0x7100] = ("libbeta.so", None, 0x1100)
        image.registry("R", [(0, 0x2), (0x7000, 0x1), (0x7100, 0)])
        config = image.config([
            (0x2, [("ghost", 0, 0)]),
            (0x1, [("alpha", 0x9000, 2), ("a name longer than any short string", 0x9100, 1)]),
        ])
        image.instances("R", [(-5, None, 0), (3, 0xdead0, 0), (7, config, 2)])
        image.registry("C", [])
        image.instances("C", [])
        image.registry("W", [(0x7100, 0xffffffffffffffff)])
        image.instances("W", [])
        return image, config

    def expected(self, runtime, bits, config):
        return [
            "velkor: {}, {}-bit".format(runtime, bits),
            "kind R",
            "  registry: 3 entries",
            "    [0] mask 0x2  no factory",
            "    [1] mask 0x1  libalpha.so!makeAlpha(std::string const&) (0x7000)",
            "    [2] mask 0x0  libbeta.so+0x1100 (0x7100)",
            "  instances: 3",
            "    key -5  expired (being made or released)",
            "    key 3  expired (being made or released)",
            "    key 7  use_count 2  config {:#x}  2 groups".format(config),
            "      group mask 0x2: 1 name",
            '        "ghost" -> empty',
            "      group mask 0x1: 2 names",
            '        "alpha" -> provider 0x9000 (use_count 2)',
            '        "a name longer than any short string" -> provider 0x9100 (use_count 1)',
            "kind C",
            "  registry: 0 entries",
            "  instances: 0",
            "kind W",
            "  registry: 1 entry",
            "    [0] mask 0xffffffffffffffff  libbeta.so+0x1100 (0x7100)",
            "  instances: 0",
        ]

    def test_every_runtime_and_data_model(self):
        for runtime, pointer_size, architecture, name in (
                ("libstdc++", 8, "x86_64", "libstdc++"),
                ("libc++", 8, "aarch64", "libc++"),
                ("ndk", 8, "aarch64", "libc++"),
                ("libstdc++", 4, "i386", "libstdc++"),
                ("libstdc++", 4, "arm", "libstdc++"),
                ("libc++", 4, "armv7", "libc++")):
            with self.subTest(runtime=runtime, pointer_size=pointer_size, arch=architecture):
                # A use count of 0 is an expired entry too: key 3's block says so.
                image, config = self.build(runtime, pointer_size, architecture)
                self.assertEqual(report(image), self.expected(name, 8 * pointer_size, config))

    def test_kinds_named(self):
        image, config = self.build("libstdc++")
        lines = report(image, ["w", "R"])
        self.assertEqual(lines[1], "kind W")
        self.assertEqual(lines[5], "kind R")
        self.assertEqual(report(image, ["X"]), ["velkor: no kind X (the kinds are R, C, W)"])

    def test_a_kind_without_symbols_and_pointers_of_another_size(self):
        image, config = self.build("libstdc++")
        del image.symbols[vr.registry_symbol("C")]
        del image.symbols[vr.instances_symbol("C")]
        self.assertEqual(report(image, ["C"])[1:], [
            "kind C",
            "  registry: no symbol _ZN6velkor14ConfigRegistryINS_1CEE17sProviderRegistryE",
            "  instances: no symbol _ZN6velkor13ConfigurationINS_1CEE10mInstancesE"])
        image.pointer_size = 2
        self.assertEqual(report(image), ["velkor: 2-byte pointers are not read"])

    def test_the_layout_command_line(self):
        script = os.path.join(os.path.dirname(vr.__file__), "velkor_reader.py")
        listed = subprocess.run([sys.executable, script, "--layout", "libc++", "4", "8"],
                                capture_output=True, text=True, check=True).stdout
        self.assertIn("entry.mask 8\n", listed)
        self.assertIn("config.hash 24\n", listed)
        for arguments in ([], ["--layout", "libc++", "4"], ["--list", "libc++", "4", "8"]):
            with self.subTest(arguments=arguments):
                result = subprocess.run([sys.executable, script] + arguments,
                                        capture_output=True, text=True)
                self.assertNotEqual(result.returncode, 0)
                self.assertTrue(result.stderr.startswith("usage: velkor_reader.py --layout"),
                                result.stderr)

    def test_no_library_or_no_runtime_known(self):
        # A program's own reference to findProvider is no library.
        image = Image()
        self.assertEqual(report(image), [
            "velkor: libvelkor.so is not loaded in this process (no symbol "
            "_ZN6velkor14ConfigRegistryINS_1REE17sProviderRegistryE)"])
        image.registry("R", [])
        image.symbols.pop(FIND_PROVIDER["libstdc++"])
        self.assertEqual(report(image), [
            "velkor: libvelkor.so has no findProvider of libstdc++ or libc++"])


class WhatCannotBeRead(unittest.TestCase):
    def setUp(self):
        self.image = Image()
        self.image.code[0x7000] = ("libalpha.so", "makeAlpha()", 0x1000)

    def lines(self, kinds=("R",)):
        return report(self.image, kinds)[2:]

    def test_a_registry_missing_from_the_core(self):
        vector = self.image.registry("R", [(0x7000, 1)])
        self.image.instances("R", [])
        self.image.unreadable.add(vector)
        self.assertEqual(self.lines(), [
            "  registry: cannot read it at {0:#x}: no memory at {0:#x}".format(vector),
            "  instances: 0"])

    def test_an_entry_missing_the_others_read(self):
        vector = self.image.registry("R", [(0x7000, 1), (0x7000, 2), (0, 4)])
        self.image.instances("R", [])
        begin = int.from_bytes(self.image.read(vector, 8), "little")
        size = self.image.o("entry.size")
        self.image.unreadable.add(begin + size + 8)
        self.assertEqual(self.lines(), [
            "  registry: 3 entries",
            "    [0] mask 0x1  libalpha.so!makeAlpha() (0x7000)",
            "    [1] cannot read it at {:#x}: no memory at {:#x}".format(begin + size,
                                                                       begin + size + 8),
            "    [2] mask 0x4  no factory",
            "  instances: 0"])

    def test_a_list_that_is_no_list(self):
        for begin, end in ((0x2000, 0x1000), (0x1000, 0x1008), (0, 16 * (vr.MAX_ITEMS + 1))):
            with self.subTest(begin=begin, end=end):
                vector = self.image.registry("R", [])
                self.image.put(vector, begin)
                self.image.put(vector + 8, end)
                self.image.instances("R", [])
                self.assertEqual(self.lines()[0], "  registry: not a list (begin {:#x}, end {:#x})"
                                 .format(begin, end))

    def test_an_instance_whose_groups_are_missing(self):
        self.image.registry("R", [])
        config = self.image.config([(1, [("a", 0x9000, 1)])])
        self.image.instances("R", [(1, config, 1), (2, 0xfff000, 3)])
        self.assertEqual(self.lines(), [
            "  registry: 0 entries",
            "  instances: 2",
            "    key 1  use_count 1  config {:#x}  1 group".format(config),
            "      group mask 0x1: 1 name",
            '        "a" -> provider 0x9000 (use_count 1)',
            "    key 2  use_count 3  config 0xfff000  cannot read its groups: "
            "no memory at {:#x}".format(0xfff000 + self.image.o("config.groups") +
                                         self.image.o("hash.count"))])

    def test_a_table_missing_from_the_core(self):
        self.image.registry("R", [])
        tree, nodes = self.image.instances("R", [(1, None, 0)])
        self.image.unreadable.add(tree + self.image.o("map.count"))
        self.assertEqual(self.lines()[1], "  instances: cannot read the table at {:#x}: "
                         "no memory at {:#x}".format(tree, tree + self.image.o("map.count")))

    def test_a_tree_that_loops(self):
        self.image.registry("R", [])
        tree, nodes = self.image.instances("R", [(1, None, 0), (2, None, 0), (3, None, 0)])
        # The leftmost node's left child is the root again.
        self.image.put(nodes[0] + self.image.o("tree_node.left"), nodes[1])
        self.assertEqual(self.lines()[1],
                         "  instances: cannot read the table at {0:#x}: the tree at {0:#x} loops"
                         .format(tree))

    def test_a_tree_with_more_nodes_than_its_count(self):
        self.image.registry("R", [])
        tree, nodes = self.image.instances("R", [(1, None, 0), (2, None, 0), (3, None, 0)])
        self.image.put(tree + self.image.o("map.count"), 2)
        self.assertEqual(self.lines()[1], "  instances: cannot read the table at {0:#x}: the tree "
                         "at {0:#x} has more nodes than its count, 2".format(tree))
        self.image.put(tree + self.image.o("map.count"), 3)
        self.assertEqual(self.lines()[1], "  instances: 3")

    def test_an_entry_missing_the_next_read(self):
        self.image.registry("R", [])
        config = self.image.config([])
        tree, nodes = self.image.instances("R", [(1, config, 1), (2, config, 2)])
        value = nodes[0] + self.image.o("tree_node.value")
        weak = value + self.image.o("map_value.weak_ptr")
        control = int.from_bytes(self.image.read(weak + self.image.o("shared_ptr.control"), 8),
                                 "little")
        self.image.unreadable.add(control + self.image.o("control.use_count"))
        self.assertEqual(self.lines()[1:], [
            "  instances: 2",
            "    cannot read an entry at {:#x}: no memory at {:#x}".format(
                value, control + self.image.o("control.use_count")),
            "    key 2  use_count 2  config {:#x}  0 groups".format(config)])

    def test_providers_as_the_program_sees_them(self):
        # An aliasing pointer to an object that owns nothing is a provider with no
        # count; a null pointer that owns something is empty, as `if (provider)` says.
        self.image.registry("R", [])
        config = self.image.config([(1, [("aliasing", 0x9000, 0), ("null", 0, 3)])])
        groups = config + self.image.o("config.groups")
        group = self.image.pointer_at(groups + self.image.o("hash.first")) + \
            self.image.o("hash_node.value_aligned_8")
        first = self.image.pointer_at(group + self.image.o("group_value.map") +
                                      self.image.o("hash.first"))
        second = self.image.pointer_at(first)
        aliasing = first + self.image.o("hash_node.value") + self.image.o(
            "provider_value.shared_ptr")
        null = second + self.image.o("hash_node.value") + self.image.o("provider_value.shared_ptr")
        self.image.put(aliasing + self.image.o("shared_ptr.control"), 0)
        self.image.put(null + self.image.o("shared_ptr.control"), self.image.control(3))
        self.image.instances("R", [(1, config, 1)])
        self.assertEqual(self.lines()[4:], [
            '        "aliasing" -> provider 0x9000 (use_count 0)',
            '        "null" -> empty'])

    def test_a_group_list_longer_than_its_count(self):
        self.image.registry("R", [])
        config = self.image.config([(1, [("a", 0, 0), ("b", 0, 0)])])
        groups = config + self.image.o("config.groups")
        group_node = int.from_bytes(self.image.read(groups + self.image.o("hash.first"), 8),
                                    "little")
        group = group_node + self.image.o("hash_node.value_aligned_8")
        names = group + self.image.o("group_value.map")
        self.image.put(names + self.image.o("hash.count"), 1)
        self.image.instances("R", [(1, config, 1)])
        self.assertEqual(self.lines()[3],
                         "      cannot read a group at {:#x}: the table at {:#x} has more nodes "
                         "than its count, 1".format(group, names))

    def test_a_name_missing_and_one_with_quotes(self):
        self.image.registry("R", [])
        config = self.image.config([(1, [("a \"quoted\" name", 0, 0), ("gone", 0x9000, 1)])])
        self.image.instances("R", [(1, config, 1)])
        lines = self.lines()
        self.assertEqual(lines[4], '        "a \\"quoted\\" name" -> empty')
        # The second name's string data is lost.
        image = self.image
        groups = config + image.o("config.groups")
        group = int.from_bytes(image.read(groups + image.o("hash.first"), 8), "little") + \
            image.o("hash_node.value_aligned_8")
        first = int.from_bytes(image.read(group + image.o("group_value.map") + image.o(
            "hash.first"), 8), "little")
        second = int.from_bytes(image.read(first, 8), "little") + image.o("hash_node.value")
        data = int.from_bytes(image.read(second + image.o("string.data"), 8), "little")
        image.unreadable.add(data)
        self.assertEqual(self.lines()[4:], [
            '        "a \\"quoted\\" name" -> empty',
            "        cannot read a name at {:#x}: no memory at {:#x}".format(second, data)])


class Names(unittest.TestCase):
    def test_folded(self):
        for demangled, folded in (
                ("makeAlpha(std::__cxx11::basic_string<char, std::char_traits<char>, "
                 "std::allocator<char> > const&)", "makeAlpha(std::string const&)"),
                ("makeAlpha(std::__1::basic_string<char, std::__1::char_traits<char>, "
                 "std::__1::allocator<char>> const&)", "makeAlpha(std::string const&)"),
                ("makeAlpha(std::__ndk1::basic_string<char, std::__ndk1::char_traits<char>, "
                 "std::__ndk1::allocator<char> > const&)", "makeAlpha(std::string const&)"),
                ("ns::make(std::__1::vector<int, std::__1::allocator<int> > const&)",
                 "ns::make(std::vector<int, std::allocator<int>> const&)"),
                ("name[abi:cxx11]()", "name()"),
                ("f(a<b<c<int> > > const&)", "f(a<b<c<int>>> const&)"),
                ("plain", "plain")):
            with self.subTest(demangled=demangled):
                self.assertEqual(vr.fold_name(demangled), folded)

    def test_factories(self):
        image = Image("libstdc++", 4, "arm")
        reader = vr.Reader(image, "libstdc++", image.layout)
        image.code.update({
            0x7000: ("liba.so", "f()", 0x1000),      # Thumb code at 0x7000: pointer 0x7001
            0x7100: ("liba.so", "g()", 0x1100),
            0x7200: ("liba.so", None, 0x1200),       # Thumb, no symbol: the pointer's offset
        })
        self.assertEqual(reader.factory_text(0x7001), "liba.so!f() (0x7001)")
        self.assertEqual(reader.factory_text(0x7100), "liba.so!g() (0x7100)")
        self.assertEqual(reader.factory_text(0x7201), "liba.so+0x1201 (0x7201)")
        self.assertEqual(reader.factory_text(0x8000), "no module (0x8000)")
        self.assertEqual(reader.factory_text(0), "no factory")
        # Elsewhere an odd pointer is taken as it is.
        x86 = Image("libstdc++", 4, "i386")
        x86.code[0x7001] = ("liba.so", "h()", 0x1001)
        self.assertEqual(vr.Reader(x86, "libstdc++", x86.layout).factory_text(0x7001),
                         "liba.so!h() (0x7001)")

    def test_plural(self):
        self.assertEqual([vr.plural(n, "entry", "entries") for n in (0, 1, 2)],
                         ["0 entries", "1 entry", "2 entries"])


if __name__ == "__main__":
    unittest.main(verbosity=1)
