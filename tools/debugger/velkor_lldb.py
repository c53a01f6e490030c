# SPDX-License-Identifier: Apache-2.0
"""The `velkor` command for LLDB: what libvelkor.so holds in the process.

    (lldb) command script import /path/to/velkor/tools/debugger/velkor_lldb.py
    (lldb) velkor          # every kind
    (lldb) velkor R W      # those kinds

Works on a live process (Android Studio's debugger included) and on a core, with or
without debug information: the library's exported symbols are enough.
velkor_reader.py, beside this file, reads the memory.
"""

import os
import shlex
import sys

import lldb

sys.path.insert(0, os.path.dirname(os.path.abspath(os.path.expanduser(__file__))))
import velkor_reader  # noqa: E402


class LldbTarget:
    def __init__(self, target, process):
        self.target = target
        self.process = process
        self.pointer_size = target.GetAddressByteSize()
        self.architecture = (target.GetTriple() or "").split("-")[0]

    def read(self, address, size):
        error = lldb.SBError()
        data = self.process.ReadMemory(address, size, error)
        if not error.Success() or data is None or len(data) != size:
            raise velkor_reader.ReadError(error.GetCString() or "cannot read memory")
        return bytes(data)

    def symbol(self, mangled):
        # The first definition in the modules' order, the executable's first, as the
        # dynamic loader binds it (an executable's copy of a library's variable is the
        # one the library uses).
        for context in self.target.FindSymbols(mangled):
            address = context.GetSymbol().GetStartAddress().GetLoadAddress(self.target)
            if address != lldb.LLDB_INVALID_ADDRESS:
                return address
        return None

    def code_name(self, address):
        resolved = self.target.ResolveLoadAddress(address)
        module = resolved.GetModule()
        if not module.IsValid():
            return None, None, 0
        name = module.GetFileSpec().GetFilename()
        symbol = resolved.GetSymbol()
        # Only a symbol that starts there names it; one LLDB makes up for an unnamed
        # stretch of code is no name.
        named = (symbol.IsValid() and symbol.GetName() and not symbol.IsSynthetic() and
                 symbol.GetStartAddress().GetLoadAddress(self.target) == address)
        return name, symbol.GetName() if named else None, resolved.GetFileAddress()


def velkor(debugger, command, result, internal_dict):
    """Show what libvelkor.so holds: each kind's registry, then its instances.

Usage: velkor [KIND...]   (KIND: R, C or W; all three when none is named)"""
    target = debugger.GetSelectedTarget()
    process = target.GetProcess() if target.IsValid() else None
    if process is None or not process.IsValid() or process.GetState() in (
            lldb.eStateInvalid, lldb.eStateExited, lldb.eStateDetached, lldb.eStateUnloaded):
        result.PutCString("velkor: no process")
        return
    try:
        kinds = shlex.split(command)
    except ValueError as error:
        result.PutCString("velkor: {}".format(error))
        return
    try:
        for line in velkor_reader.report(LldbTarget(target, process), kinds):
            result.PutCString(line)
    except Exception as error:  # what was read stays written; one line says why it ends
        result.PutCString("velkor: stopped: {}: {}".format(type(error).__name__, error))


def __lldb_init_module(debugger, internal_dict):
    debugger.HandleCommand(
        "command script add -o -f {}.velkor velkor".format(__name__))
