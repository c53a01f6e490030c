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
import struct
import sys

import gdb

sys.path.insert(0, os.path.dirname(os.path.abspath(os.path.expanduser(__file__))))
import velkor_reader  # noqa: E402


def _section_addresses(path):
    """Section name to address, from the section headers of the ELF file at `path`
    (a stripped file keeps them)."""
    with open(path, "rb") as f:
        ident = f.read(16)
        wide = ident[4] == 2  # ELFCLASS64
        order = "<" if ident[5] == 1 else ">"  # ELFDATA2LSB
        # e_shoff, then past e_flags, e_ehsize, e_phentsize and e_phnum: e_shentsize,
        # e_shnum, e_shstrndx.
        f.seek(0x28 if wide else 0x20)
        table, = struct.unpack(order + ("Q" if wide else "I"), f.read(8 if wide else 4))
        f.seek(0x3A if wide else 0x2E)
        entry, count, names = struct.unpack(order + "HHH", f.read(6))
        f.seek(table)
        # Of each header: sh_name, then sh_addr, sh_offset and sh_size.
        layout = order + ("I12xQQQ" if wide else "I8xIII")
        headers = [struct.unpack_from(layout, f.read(entry)) for _ in range(count)]
        f.seek(headers[names][2])
        strings = f.read(headers[names][3])
    sections = {}
    for name, address, _, _ in headers:
        sections.setdefault(strings[name:].split(b"\0")[0].decode("latin-1"), address)
    return sections


class GdbTarget:
    def __init__(self, inferior):
        self.inferior = inferior
        self.pointer_size = gdb.lookup_type("void").pointer().sizeof
        try:
            self.architecture = gdb.selected_frame().architecture().name()
        except gdb.error:
            self.architecture = inferior.architecture().name()
        self._sections = None
        self._biases = {}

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
        module = self._module_of(address)
        if module is None:
            return None, None, 0
        name = os.path.basename(module)
        text = gdb.execute("info symbol {:#x}".format(address), to_string=True).strip()
        # "NAME in section S [of FILE]" at a symbol's start; "NAME + N in ..." past it.
        match = re.match(r"(.*?)(?: \+ \d+)? in section \S+(?: of .*)?$", text)
        symbol = match.group(1) if match and " + " not in text.split(" in section ")[0] else None
        return name, symbol, address - self._bias(module)

    def _loaded_sections(self):
        """(start, end, section, file) of every section of the program and its
        libraries, where gdb placed them in the process ("info files")."""
        if self._sections is None:
            self._sections = []
            block = ""
            executable = gdb.current_progspace().filename
            for line in gdb.execute("info files", to_string=True).splitlines():
                if not line.startswith("\t"):
                    block = line
                    continue
                match = re.match(r"\s+(0x[0-9a-f]+) - (0x[0-9a-f]+) is (\S+)(?: in (.*))?$", line)
                # The core's or the process's own sections are listed under their own
                # heading; the program's (and its libraries') under "Local exec file:".
                if match and block.startswith("Local exec file:"):
                    start, end, section, path = match.groups()
                    self._sections.append((int(start, 16), int(end, 16), section,
                                           path or executable))
        return self._sections

    def _module_of(self, address):
        for start, end, section, path in self._loaded_sections():
            if start <= address < end:
                return path
        return None

    def _bias(self, module):
        """Where the module's address 0 is in the process: a section's place there
        less its address in the file."""
        if module not in self._biases:
            bias = 0
            try:
                in_file = _section_addresses(module)
            except (OSError, IndexError, ValueError, struct.error):
                in_file = {}
            for start, end, section, path in self._loaded_sections():
                if path == module and section in in_file:
                    bias = start - in_file[section]
                    break
            self._biases[module] = bias
        return self._biases[module]


class VelkorCommand(gdb.Command):
    """Show what libvelkor.so holds: each kind's registry, then its instances.

Usage: velkor [KIND...]   (KIND: R, C or W; all three when none is named)"""

    def __init__(self):
        super().__init__("velkor", gdb.COMMAND_DATA)

    def invoke(self, argument, from_tty):
        inferior = gdb.selected_inferior()
        # A core's inferior has the pid the core names.
        if inferior is None or inferior.pid == 0:
            gdb.write("velkor: no process\n")
            return
        try:
            for line in velkor_reader.report(GdbTarget(inferior), gdb.string_to_argv(argument)):
                gdb.write(line + "\n")
        except Exception as error:  # what was read stays written; one line says why it ends
            gdb.write("velkor: stopped: {}: {}\n".format(type(error).__name__, error))


VelkorCommand()
