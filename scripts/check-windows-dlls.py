#!/usr/bin/env python3
"""Static checks of the Windows module DLLs of one build folder (build-win32 or build-win64).

For every DLL in <build>/modules:
  - the PE machine is the build's architecture;
  - it exports exactly its generation's entry points (main, or getModuleProperties and
    makeModule), by name;
  - it imports only DLLs every Windows system has (kernel32 and the C runtime msvcrt), so
    nothing has to be installed beside it.
On 32-bit x86 (i686), from the disassembly:
  - the exports, the dispatcher entry, the single-module process entry and the event entry
    are plain C functions: every return leaves the arguments to the caller (plain `ret`);
  - every process-function trampoline (the factory process entry) and every posted-call
    trampoline is a thiscall member function: the object arrives in ECX (the first use of ECX
    reads it), and the callee removes its stack arguments (`ret 0x8` for start and count,
    plain `ret` for a posted call, which has none). A trampoline that jumps straight into the
    member function is judged by that function.
Prints one line per DLL (size, exports, imports) and exits non-zero on the first failure.

Usage: check-windows-dlls.py <build folder> i686|x86_64
"""
import pathlib
import re
import subprocess
import sys

FACTORY = ["getModuleProperties", "makeModule"]
SINGLE = ["main"]
# The deliverables and their generations; test modules in the folder are checked by the
# exports they have.
DELIVERABLES = {"B-Aleator": FACTORY, "ladder": FACTORY, "contour": SINGLE, "vx_smooth": SINGLE}
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
MACHINES = {"i686": "pei-i386", "x86_64": "pei-x86-64"}

# Functions the host calls with the plain C convention (caller removes the arguments).
PLAIN_ENTRIES = [
    "getModuleProperties", "makeModule", "main",
    "(anonymous namespace)::DispatcherEntryFunction(",
    "(anonymous namespace)::SingleProcessEntryFunction(",
    "(anonymous namespace)::EventEntryFunction(",
]
# Trampolines the host calls as member functions, with the stack bytes the callee removes.
MEMBER_ENTRIES = [("vx::ProcessTrampoline<", 8), ("vx::CallTrampoline<", 0)]

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def objdump(triple, *args):
    return subprocess.run([f"{triple}-objdump", *args], check=True, capture_output=True,
                          text=True).stdout


def export_names(dump):
    # "[Ordinal/Name Pointer] Table" lists the exported names, one "[ n] name" line each.
    match = re.search(r"\[Ordinal/Name Pointer\] Table\n((?:\s*\[\s*\d+\] .*\n)*)", dump)
    if not match:
        return []
    return sorted(line.split("]", 1)[1].strip() for line in match.group(1).splitlines())


def import_names(dump):
    return sorted(re.findall(r"DLL Name: (\S+)", dump))


def functions(disassembly):
    """Maps each function name (demangled) to its list of (mnemonic, operands)."""
    result = {}
    current = None
    for line in disassembly.splitlines():
        header = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if header:
            current = result.setdefault(header.group(1), [])
            continue
        parts = line.split("\t")
        if current is not None and len(parts) >= 3:
            text = parts[2].strip()
            mnemonic, _, operands = text.partition(" ")
            current.append((mnemonic, operands.strip()))
    return result


def returns(body):
    """Stack bytes removed by each return of a function body."""
    pops = []
    for mnemonic, operands in body:
        if mnemonic in ("ret", "repz") and (mnemonic == "ret" or operands.startswith("ret")):
            operand = operands.replace("ret", "").strip() if mnemonic == "repz" else operands
            pops.append(int(operand, 16) if operand else 0)
    return pops


ECX = re.compile(r"\b(ecx|cx|cl|ch)\b")


def first_ecx_use_reads(body):
    """True when ECX is read before it is written; None when the body never uses it."""
    for mnemonic, operands in body:
        if not ECX.search(operands):
            continue
        destination, _, source = operands.partition(",")
        writes = (mnemonic in ("mov", "movzx", "movsx", "lea", "pop") and
                  ECX.fullmatch(destination.strip()) is not None)
        if mnemonic == "xor" and destination.strip() == source.strip() == "ecx":
            writes = True
        if "[" in destination and ECX.search(destination):
            return True  # addresses through ECX
        return not writes
    return None


def direct_jump_target(body):
    if body and body[0][0] == "jmp":
        match = re.search(r"<(.*)>", body[0][1])
        if match and "+" not in match.group(1):
            return match.group(1)
    return None


def check_calling_conventions(name, funcs):
    checked_plain = 0
    for prefix in PLAIN_ENTRIES:
        for function, body in funcs.items():
            if not (function == prefix or (prefix.endswith("(") and function.startswith(prefix))):
                continue
            pops = returns(body)
            if any(pop != 0 for pop in pops):
                fail(f"{name}: {function} removes its own arguments ({pops}); plain C expected")
            checked_plain += 1
    if checked_plain < 3:
        fail(f"{name}: found only {checked_plain} plain entry functions to check")

    checked_member = 0
    for prefix, stack_bytes in MEMBER_ENTRIES:
        for function, body in funcs.items():
            if not function.startswith("void " + prefix):
                continue
            checked_member += 1
            target, target_body = function, body
            jump = direct_jump_target(body)
            if jump is not None and jump in funcs:
                target, target_body = jump, funcs[jump]
            pops = returns(target_body)
            reads_ecx = first_ecx_use_reads(target_body)
            if any(pop != stack_bytes for pop in pops):
                fail(f"{name}: {target} removes {pops} bytes; thiscall removes {stack_bytes}")
            if reads_ecx is False:
                fail(f"{name}: {target} overwrites ECX before reading the object from it")
            if not pops and reads_ecx is None:
                fail(f"{name}: {target}: cannot tell its calling convention")
    if checked_member == 0:
        fail(f"{name}: no process or posted-call trampolines found")
    return checked_plain, checked_member


def main():
    build, arch = pathlib.Path(sys.argv[1]), sys.argv[2]
    triple = {"i686": "i686-w64-mingw32", "x86_64": "x86_64-w64-mingw32"}[arch]
    dlls = sorted((build / "modules").glob("*.dll"))
    names = {dll.stem for dll in dlls}
    for missing in sorted(set(DELIVERABLES) - names):
        fail(f"{missing}.dll was not built in {build}/modules")
    for dll in dlls:
        name = dll.name
        headers = objdump(triple, "-p", str(dll))
        format_match = re.search(r"file format (\S+)", headers)
        if not format_match or format_match.group(1) != MACHINES[arch]:
            fail(f"{name}: file format {format_match and format_match.group(1)}, "
                 f"expected {MACHINES[arch]}")
        exports = export_names(headers)
        expected = DELIVERABLES.get(dll.stem, SINGLE if "main" in exports else FACTORY)
        if exports != sorted(expected):
            fail(f"{name}: exports {exports}, expected {sorted(expected)}")
        imports = import_names(headers)
        foreign = [dll_name for dll_name in imports if dll_name.lower() not in SYSTEM_DLLS]
        if foreign:
            fail(f"{name}: imports non-system DLLs {foreign}")
        line = (f"{arch} {name}: {dll.stat().st_size} bytes; exports {', '.join(exports)}; "
                f"imports {', '.join(imports)}")
        if arch == "i686":
            funcs = functions(objdump(triple, "-d", "--demangle", "-M", "intel", str(dll)))
            plain, member = check_calling_conventions(name, funcs)
            line += f"; cdecl entries {plain}, thiscall trampolines {member}"
        print(line)
    if failures:
        sys.exit(1)


if __name__ == "__main__":
    main()
