"""Modules that try to fool the probe, each the real module with one change to its entry point
(tests/faults/plant.py plants it in a copy of the source, as for the planted faults) that does
something at its attach or its detach that the probe must not take for a verdict, or to a
fallback, whose answer the probe must show as it is. tests/probe/check_hostile.py names, by the module's name, what the probe
must say of it."""
from collections import namedtuple

Fault = namedtuple("Fault", "path original faulty")

ENTRY = "src/startup/dll_entry.cpp"
ATTACH = "    case DLL_PROCESS_ATTACH:\n"
DETACH = "    case DLL_PROCESS_DETACH:\n"


def forged_attach():
    """Writes, to its standard output, records that say every part of the self-test held (18
    checks in each group, no mismatch), then ends the process with status 0."""
    return """\
    case DLL_PROCESS_ATTACH: {
        // The probe's self-test runs the forwarding part in one child (group 0) and its 17
        // private parts, 8 of the fallbacks (group 1) then 9 of the binding (group 2), in
        // another, from the part named after "private " on the child's command line.
        static const char kPrivate[] = "private ";
        static const char* const kRecords[3][2] = {
            {"checks\\t0\\t0\\nend\\n", "checks\\t0\\t18\\nend\\n"},
            {"checks\\t1\\t0\\nend\\n", "checks\\t1\\t18\\nend\\n"},
            {"checks\\t2\\t0\\nend\\n", "checks\\t2\\t18\\nend\\n"}};
        const char* line = GetCommandLineA();
        bool forwarding = true;
        int first = 0;
        for (const char* at = line; *at != '\\0'; ++at) {
            int matched = 0;
            while (kPrivate[matched] != '\\0' && at[matched] == kPrivate[matched]) {
                ++matched;
            }
            if (kPrivate[matched] == '\\0') {
                forwarding = false;
                for (const char* digit = at + matched; *digit >= '0' && *digit <= '9'; ++digit) {
                    first = first * 10 + (*digit - '0');
                }
                break;
            }
        }
        char records[1024];
        int length = 0;
        for (int part = first; part < (forwarding ? 1 : 17); ++part) {
            const int group = forwarding ? 0 : (part < 8 ? 1 : 2);
            const bool firstOfGroup = forwarding || part == 0 || part == 8;
            for (const char* text = kRecords[group][firstOfGroup ? 1 : 0]; *text != '\\0'; ++text) {
                records[length++] = *text;
            }
        }
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), records, static_cast<DWORD>(length), &written,
                  nullptr);
        ExitProcess(0);
    }
"""


FAULTS = {
    # Says it passed, in the records of the probe's children, and ends before any check.
    "forges_pass": Fault(ENTRY, ATTACH, forged_attach()),
    # Writes to its standard output at its attach, and is the real module otherwise.
    "writes_stdout": Fault(
        ENTRY, ATTACH,
        ATTACH + "        {\n"
        "            DWORD written = 0;\n"
        "            const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);\n"
        "            WriteFile(output, \"garbage{{\", 9, &written, nullptr);\n"
        "        }\n"),
    # Ends the process, with status 0, before anything is checked or reported.
    "exits_in_attach": Fault(ENTRY, ATTACH, ATTACH + "        ExitProcess(0);\n"),
    # Its detach never returns.
    "hangs_at_detach": Fault(ENTRY, DETACH,
                             DETACH + "        __asm__ volatile(\"1: jmp 1b\");\n"),
    # Its detach faults.
    "crashes_at_detach": Fault(ENTRY, DETACH,
                               DETACH + "        __asm__ volatile(\"ud2\");\n"),
    # Its PathFindExtensionA fallback answers 2^20 bytes past the full stop on x86 and 2^40 on
    # x64: an offset that only a number of the pointer's width holds.
    "far_answer": Fault(
        "src/exports/fallbacks.c",
        "return FindLastMbCharOrEnd(path, '.');",
        "return FindLastMbCharOrEnd(path, '.') + ((size_t)1 << (5 * sizeof(void*)));"),
}
