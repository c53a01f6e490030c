# SPDX-License-Identifier: Apache-2.0
"""The `velkor` command for gdb: what libvelkor.so holds in the process.

    (gdb) source /path/to/velkor/tools/debugger/velkor_gdb.py
    (gdb) velkor          # every kind
    (gdb) velkor R W      # those kinds

Works on a live process and on a core, with or without debug information: the
library's exported symbols are enough. velkor_reader.py, beside this file, reads
the memory.
"""

import os
import re
import sys

import gdb

sys.path.insert(0, os.path.dirname(os.path.abspath(os.path.expanduser(__file__))))
import velkor_reader  # noqa: E402


class GdbTarget:
    def __init__(self, inferior):
        self.inferior = inferior
        self.pointer_size = gdb.lookup_type("void").pointer().sizeof
        try:
            self.architecture = gdb.selected_frame().architecture().name()
        except gdb.error:
            self.architecture = inferior.architecture().name()
        self._biases = None

    def read(self, address, size):
        try:
            return bytes(self.inferior.read_memory(address, size))
        except (gdb.MemoryError, gdb.error, OverflowError) as error:
            raise velkor_reader.ReadError(str(error)) from None

    def symbol(self, mangled):
        # A minimal symbol: the dynamic symbol table is all a stripped library has.
        try:
            value = gdb.parse_and_eval("(unsigned long)&'{}'".format(mangled))
        except gdb.error:
            return None
        return int(value)

    def code_name(self, address):
        module = gdb.current_progspace().solib_name(address)
        if module is None:
            objfile = self._objfile_for(address)
            module = objfile.filename if objfile is not None else None
        if module is None:
            return None, None, 0
        name = os.path.basename(module)
        text = gdb.execute("info symbol {:#x}".format(address), to_string=True).strip()
        match = re.match(r"(.*?)(?: \+ (\d+))? in section \S+(?: of .*)?$", text)
        if match:
            return name, match.group(1), int(match.group(2) or 0)
        return name, None, address - self._bias(module)

    def _objfile_for(self, address):
        progspace = gdb.current_progspace()
        finder = getattr(progspace, "objfile_for_address", None)
        if finder is not None:
            return finder(address)
        # Older gdb: the executable, when the address is none of the libraries'.
        for objfile in progspace.objfiles():
            if objfile.filename == progspace.filename:
                return objfile
        return None

    def _c_string(self, address):
        text = b""
        while b"\0" not in text and len(text) < 4096:
            try:
                text += self.read(address + len(text), 64)
            except velkor_reader.ReadError:
                # The last bytes before an unmapped page, one at a time.
                text += self.read(address + len(text), 1)
        return text.split(b"\0")[0]

    def _bias(self, module):
        """Where the module's address 0 is in the process: its link map's l_addr."""
        if self._biases is None:
            self._biases = {}
            for path, bias in self._link_map():
                self._biases.setdefault(path, bias)
        if module in self._biases:
            return self._biases[module]
        # The executable has an empty name in the link map.
        return self._biases.get("", 0)

    def _link_map(self):
        r_debug = self.symbol("_r_debug")
        if r_debug is None:
            return []
        p = self.pointer_size
        entries = []
        try:
            node = int.from_bytes(self.read(r_debug + p, p), "little")
            while node and len(entries) < velkor_reader.MAX_ITEMS:
                words = [int.from_bytes(self.read(node + i * p, p), "little") for i in range(4)]
                name = self._c_string(words[1]) if words[1] else b""
                entries.append((os.fsdecode(name), words[0]))
                node = words[3]
        except velkor_reader.ReadError:
            pass
        # A library gdb found under a sysroot has its path there; match the tail too.
        resolved = []
        for path, bias in entries:
            resolved.append((path, bias))
            for solib in (o.filename for o in gdb.current_progspace().objfiles()):
                if path and solib != path and solib.endswith(path):
                    resolved.append((solib, bias))
        return resolved


class VelkorCommand(gdb.Command):
    """Show what libvelkor.so holds: each kind's registry, then its instances.

Usage: velkor [KIND...]   (KIND: R, C or W; all three when none is named)"""

    def __init__(self):
        super().__init__("velkor", gdb.COMMAND_DATA)

    def invoke(self, argument, from_tty):
        inferior = gdb.selected_inferior()
        if inferior is None or inferior.pid == 0 and not _has_core():
            gdb.write("velkor: no process\n")
            return
        try:
            for line in velkor_reader.report(GdbTarget(inferior), gdb.string_to_argv(argument)):
                gdb.write(line + "\n")
        except Exception as error:  # what was read stays written; one line says why it ends
            gdb.write("velkor: stopped: {}: {}\n".format(type(error).__name__, error))


def _has_core():
    try:
        return "core" in gdb.execute("info target", to_string=True).lower() and bool(
            gdb.selected_inferior().threads())
    except gdb.error:
        return False


VelkorCommand()
