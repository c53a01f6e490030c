# SPDX-License-Identifier: Apache-2.0
"""What libvelkor.so holds in a process, read from its memory.

Shared by the gdb command (velkor_gdb.py) and the LLDB one (velkor_lldb.py). It
reads the containers' bytes itself, with the layouts below, and never goes through
a debugger's printers: those need debug information of the standard library's
node types, which a stripped app has none of. The library's exported symbols are
enough to find each kind's registry and instance table.

A debugger hands it a target, an object with:
  pointer_size         4 or 8
  architecture         the debugger's name of the processor ("i386", "aarch64", ...)
  read(address, size)  the bytes there; raises ReadError when they cannot be read
  symbol(mangled)      the address of a dynamic symbol, or None
  code_name(address)   (module, symbol, offset): the module's file name, the
                       demangled name of the symbol that starts at the address (None
                       when none does: a factory is a function's start, so the
                       nearest symbol below it is another's), and the address's
                       offset from the module's own address 0; (None, None, 0) when no
                       module holds it

The layouts are those of libstdc++ (GCC 5 and later, the C++11 string) and libc++
(std::__1 and the NDK's std::__ndk1), little-endian, 32- and 64-bit.
tests/debugger/layout.cpp checks each offset against the compiler's.
"""

import re

KINDS = ("R", "C", "W")

# findProvider takes a std::string: its mangled name says which runtime the library
# was built with.
_FIND_PROVIDER = "_ZN6velkor13ConfigurationINS_1REE12findProviderEyRKNSt{}"
_RUNTIMES = (
    ("libstdc++", "7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
    ("libc++", "3__112basic_stringIcNS3_11char_traitsIcEENS3_9allocatorIcEEEE"),
    ("libc++", "6__ndk112basic_stringIcNS3_11char_traitsIcEENS3_9allocatorIcEEEE"),
)

# Beyond these, a count is taken for memory that is not what it should be.
MAX_ITEMS = 100000


class ReadError(Exception):
    """Memory the target cannot give (not mapped, or missing from a core)."""


def registry_symbol(kind):
    return "_ZN6velkor14ConfigRegistryINS_1{}EE17sProviderRegistryE".format(kind)


def instances_symbol(kind):
    return "_ZN6velkor13ConfigurationINS_1{}EE10mInstancesE".format(kind)


def _align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


class Layout:
    """Offsets, in bytes, of what the reader reads, for one runtime and data model.

    `long_long_align` is the alignment of an unsigned long long inside a struct: 8
    but on 32-bit x86, where it is 4.
    """

    def __init__(self, runtime, pointer_size, long_long_align):
        p = pointer_size
        self.runtime = runtime
        self.pointer_size = p
        o = {}
        # std::vector: begin, end, end of storage. A registry entry: factory, mask.
        o["vector.begin"] = 0
        o["vector.end"] = p
        o["entry.factory"] = 0
        o["entry.mask"] = _align(p, long_long_align)
        o["entry.size"] = _align(o["entry.mask"] + 8, max(p, long_long_align))
        # shared_ptr and weak_ptr: the object, then the control block.
        o["shared_ptr.object"] = 0
        o["shared_ptr.control"] = p
        group_value_align = max(p, long_long_align)
        if runtime == "libstdc++":
            # _Sp_counted_base: vtable, then _M_use_count (int).
            o["control.use_count"] = p
            o["control.use_count_bias"] = 0
            # _Rb_tree: the comparator, then the header node (colour, parent (the
            # root), leftmost, rightmost) and the node count. A node: colour, parent,
            # left, right, then the value.
            header = p
            o["map.root"] = header + p
            o["map.count"] = header + 4 * p
            o["tree_node.left"] = 2 * p
            o["tree_node.right"] = 3 * p
            o["tree_node.value"] = 4 * p
            # _Hashtable: buckets, bucket count, before-begin node, element count,
            # rehash policy (a float and a size_t), single bucket. A node: the next
            # node, then the value (the hash code, when cached, after it).
            o["hash.first"] = 2 * p
            o["hash.count"] = 3 * p
            o["hash.size"] = 7 * p
            o["hash_node.value"] = p
            o["hash_node.value_aligned_8"] = _align(p, group_value_align)
            # The string: the data pointer, the length, then 16 bytes of short buffer
            # or the capacity.
            o["string.data"] = 0
            o["string.length"] = p
            o["string.size"] = 2 * p + 16
        else:
            # __shared_weak_count: vtable, then __shared_owners_ (long), one less than
            # the count.
            o["control.use_count"] = p
            o["control.use_count_bias"] = 1
            # __tree: leftmost node, end node (whose left is the root), size. A node:
            # left, right, parent, is_black, then the value.
            o["map.root"] = p
            o["map.count"] = 2 * p
            o["tree_node.left"] = 0
            o["tree_node.right"] = p
            o["tree_node.value"] = 4 * p
            # __hash_table: bucket list (pointer, count), first node, size, max load
            # factor. A node: next, hash, then the value.
            o["hash.first"] = 2 * p
            o["hash.count"] = 3 * p
            o["hash.size"] = 5 * p
            o["hash_node.value"] = 2 * p
            o["hash_node.value_aligned_8"] = _align(2 * p, group_value_align)
            # The string: long {capacity (bit 0 of its first byte set), size, data},
            # short {size << 1 in the first byte, data}, as libc++ lays them out on
            # little-endian machines.
            o["string.long_length"] = p
            o["string.long_data"] = 2 * p
            o["string.short_data"] = 1
            o["string.size"] = 3 * p
        o["map_value.key"] = 0
        o["map_value.weak_ptr"] = _align(4, p)
        o["group_value.key"] = 0
        o["group_value.map"] = _align(8, p)
        o["provider_value.key"] = 0
        o["provider_value.shared_ptr"] = o["string.size"]
        # Configuration: vtable, mGroups, mHash.
        o["config.groups"] = p
        o["config.hash"] = p + o["hash.size"]
        self.offsets = o

    def __getitem__(self, name):
        return self.offsets[name]


def layout_lines(runtime, pointer_size, long_long_align):
    """The layout as `name offset` lines, for the test that checks it."""
    layout = Layout(runtime, pointer_size, long_long_align)
    return ["{} {}".format(name, value) for name, value in sorted(layout.offsets.items())]


def plural(count, one, many):
    return "{} {}".format(count, one if count == 1 else many)


# The spellings of std::string in demangled names, folded to std::string; the
# runtimes' inline namespaces and ABI tags dropped, as a reader writes them.
_STRING_SPELLINGS = re.compile(
    r"std::(?:__cxx11::|__1::|__ndk1::)?basic_string<char, ?std::(?:__1::|__ndk1::)?"
    r"char_traits<char> ?, ?std::(?:__1::|__ndk1::)?allocator<char> ?>"
)
_INLINE_NAMESPACES = re.compile(r"std::(?:__cxx11|__1|__ndk1)::")
_ABI_TAGS = re.compile(r"\[abi:[^\]]*\]")


def fold_name(name):
    name = _STRING_SPELLINGS.sub("std::string", name)
    name = _INLINE_NAMESPACES.sub("std::", name)
    name = _ABI_TAGS.sub("", name)
    return re.sub(r">\s+(?=>)", ">", name)


class Reader:
    def __init__(self, target, runtime, layout):
        self.target = target
        self.p = target.pointer_size
        self.layout = layout
        self.runtime = runtime
        self.thumb = self.p == 4 and (getattr(target, "architecture", "") or "").startswith(
            ("arm", "thumb"))

    # -- memory --------------------------------------------------------------
    def bytes(self, address, size):
        return self.target.read(address, size)

    def uint(self, address, size):
        return int.from_bytes(self.bytes(address, size), "little")

    def sint(self, address, size):
        return int.from_bytes(self.bytes(address, size), "little", signed=True)

    def pointer(self, address):
        return self.uint(address, self.p)

    def size_t(self, address):
        return self.uint(address, self.p)

    # -- the standard library's objects --------------------------------------
    def use_count(self, control):
        """The use count a control block holds; None for no block."""
        if control == 0:
            return None
        o = self.layout
        if self.runtime == "libstdc++":
            return self.sint(control + o["control.use_count"], 4)
        return self.sint(control + o["control.use_count"], self.p) + 1

    def string(self, address):
        o = self.layout
        if self.runtime == "libstdc++":
            data = self.pointer(address + o["string.data"])
            length = self.size_t(address + o["string.length"])
        else:
            first = self.uint(address, 1)
            if first & 1:
                length = self.size_t(address + o["string.long_length"])
                data = self.pointer(address + o["string.long_data"])
            else:
                length = first >> 1
                data = address + o["string.short_data"]
        if length > MAX_ITEMS:
            raise ReadError("a string of {} bytes at {:#x}".format(length, address))
        return self.bytes(data, length) if length else b""

    def tree_values(self, tree):
        """The value addresses of a std::map's nodes, in key order."""
        o = self.layout
        count = self.size_t(tree + o["map.count"])
        node = self.pointer(tree + o["map.root"])
        values, stack, seen = [], [], set()
        while stack or node:
            while node:
                if node in seen:
                    raise ReadError("the tree at {:#x} loops".format(tree))
                if len(seen) >= count:
                    raise ReadError("the tree at {:#x} has more nodes than its count, {}".format(
                        tree, count))
                seen.add(node)
                stack.append(node)
                node = self.pointer(node + o["tree_node.left"])
            node = stack.pop()
            values.append(node + o["tree_node.value"])
            node = self.pointer(node + o["tree_node.right"])
        return count, values

    def hash_values(self, table, value_offset):
        """The value addresses of an unordered_map's nodes, in iteration order."""
        o = self.layout
        count = self.size_t(table + o["hash.count"])
        node = self.pointer(table + o["hash.first"])
        values = []
        while node:
            if len(values) >= min(count, MAX_ITEMS):
                raise ReadError("the table at {:#x} has more nodes than its count, {}".format(
                    table, count))
            values.append(node + value_offset)
            node = self.pointer(node)
        return count, values

    # -- velkor's objects -----------------------------------------------------
    def factory_text(self, factory):
        if factory == 0:
            return "no factory"
        # A 32-bit ARM function pointer has bit 0 set for Thumb code, which starts one
        # byte lower.
        thumb = 1 if self.thumb and factory & 1 else 0
        module, symbol, offset = self.target.code_name(factory - thumb)
        if module is None:
            where = "no module"
        elif symbol is None:
            where = "{}+{:#x}".format(module, offset + thumb)
        else:
            where = "{}!{}".format(module, fold_name(symbol))
        return "{} ({:#x})".format(where, factory)

    def registry_lines(self, address):
        o = self.layout
        try:
            begin = self.pointer(address + o["vector.begin"])
            end = self.pointer(address + o["vector.end"])
        except ReadError as error:
            yield "  registry: cannot read it at {:#x}: {}".format(address, error)
            return
        size = o["entry.size"]
        if end < begin or (end - begin) % size or (end - begin) // size > MAX_ITEMS:
            yield "  registry: not a list (begin {:#x}, end {:#x})".format(begin, end)
            return
        count = (end - begin) // size
        yield "  registry: " + plural(count, "entry", "entries")
        for index in range(count):
            entry = begin + index * size
            try:
                factory = self.pointer(entry + o["entry.factory"])
                mask = self.uint(entry + o["entry.mask"], 8)
            except ReadError as error:
                yield "    [{}] cannot read it at {:#x}: {}".format(index, entry, error)
                continue
            yield "    [{}] mask {:#x}  {}".format(index, mask, self.factory_text(factory))

    def instance_lines(self, address):
        o = self.layout
        try:
            count, values = self.tree_values(address)
        except ReadError as error:
            yield "  instances: cannot read the table at {:#x}: {}".format(address, error)
            return
        yield "  instances: {}".format(count)
        for value in values:
            try:
                key = self.sint(value + o["map_value.key"], 4)
                weak = value + o["map_value.weak_ptr"]
                config = self.pointer(weak + o["shared_ptr.object"])
                use = self.use_count(self.pointer(weak + o["shared_ptr.control"]))
            except ReadError as error:
                yield "    cannot read an entry at {:#x}: {}".format(value, error)
                continue
            if use is None or use <= 0:
                yield "    key {}  expired (being made or released)".format(key)
                continue
            try:
                groups, group_values = self.hash_values(
                    config + o["config.groups"], o["hash_node.value_aligned_8"])
            except ReadError as error:
                yield "    key {}  use_count {}  config {:#x}  cannot read its groups: {}".format(
                    key, use, config, error)
                continue
            yield "    key {}  use_count {}  config {:#x}  {}".format(
                key, use, config, plural(groups, "group", "groups"))
            for group in group_values:
                for line in self.group_lines(group):
                    yield line

    def group_lines(self, group):
        o = self.layout
        try:
            mask = self.uint(group + o["group_value.key"], 8)
            count, names = self.hash_values(group + o["group_value.map"], o["hash_node.value"])
        except ReadError as error:
            yield "      cannot read a group at {:#x}: {}".format(group, error)
            return
        yield "      group mask {:#x}: {}".format(mask, plural(count, "name", "names"))
        for name in names:
            try:
                text = self.string(name + o["provider_value.key"])
                provider = name + o["provider_value.shared_ptr"]
                object_address = self.pointer(provider + o["shared_ptr.object"])
                use = self.use_count(self.pointer(provider + o["shared_ptr.control"]))
            except ReadError as error:
                yield "        cannot read a name at {:#x}: {}".format(name, error)
                continue
            quoted = '"' + text.decode("utf-8", "backslashreplace").replace('"', '\\"') + '"'
            # Empty as the program sees it: a null pointer, whatever it owns. One that
            # aliases an object and owns nothing has no count: 0, as use_count() says.
            if object_address == 0:
                yield "        {} -> empty".format(quoted)
            else:
                yield "        {} -> provider {:#x} (use_count {})".format(
                    quoted, object_address, use or 0)


def long_long_align(target):
    """4 on 32-bit x86, whose ABI aligns a long long in a struct to 4 bytes; 8 elsewhere."""
    if target.pointer_size == 4 and target.architecture in ("i386", "i486", "i586", "i686", "x86"):
        return 4
    return 8


def detect_runtime(target):
    for runtime, rest in _RUNTIMES:
        if target.symbol(_FIND_PROVIDER.format(rest)) is not None:
            return runtime
    return None


def report(target, kinds=()):
    """The lines of the command, one at a time."""
    kinds = [k.upper() for k in kinds] or list(KINDS)
    for kind in kinds:
        if kind not in KINDS:
            yield "velkor: no kind {} (the kinds are {})".format(kind, ", ".join(KINDS))
            return
    if target.symbol(registry_symbol("R")) is None:
        yield "velkor: libvelkor.so is not loaded in this process (no symbol {})".format(
            registry_symbol("R"))
        return
    runtime = detect_runtime(target)
    if runtime is None:
        yield "velkor: libvelkor.so has no findProvider of libstdc++ or libc++"
        return
    if target.pointer_size not in (4, 8):
        yield "velkor: {}-byte pointers are not read".format(target.pointer_size)
        return
    reader = Reader(target, runtime, Layout(runtime, target.pointer_size,
                                            long_long_align(target)))
    yield "velkor: {}, {}-bit".format(runtime, 8 * target.pointer_size)
    for kind in kinds:
        yield "kind " + kind
        registry = target.symbol(registry_symbol(kind))
        if registry is None:
            yield "  registry: no symbol " + registry_symbol(kind)
        else:
            for line in reader.registry_lines(registry):
                yield line
        instances = target.symbol(instances_symbol(kind))
        if instances is None:
            yield "  instances: no symbol " + instances_symbol(kind)
        else:
            for line in reader.instance_lines(instances):
                yield line


if __name__ == "__main__":
    import sys

    # velkor_reader.py --layout RUNTIME POINTER_SIZE LONG_LONG_ALIGN
    if len(sys.argv) == 5 and sys.argv[1] == "--layout":
        for line in layout_lines(sys.argv[2], int(sys.argv[3]), int(sys.argv[4])):
            print(line)
    else:
        sys.exit("usage: velkor_reader.py --layout RUNTIME POINTER_SIZE LONG_LONG_ALIGN")
