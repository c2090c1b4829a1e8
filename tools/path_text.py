"""A path as the probe shows it (docs/probe.md, Reports), for the tools that show paths beside
the probe's: tools/reference and tools/demo."""


def shown(data, code_page):
    """A path as the probe shows it (docs/probe.md, Reports): in quotes, a backslash and a quote
    with a backslash before them, other bytes that are not printable ASCII as \\xHH; then, where
    it holds characters of the code page beyond ASCII, all printable, its text in brackets."""
    escaped = "".join("\\" + chr(byte) if byte in b'\\"' else
                      chr(byte) if 0x20 <= byte < 0x7F else f"\\x{byte:02X}" for byte in data)
    try:
        text = data.decode(f"cp{code_page}") if max(data, default=0) >= 0x80 else None
    except UnicodeDecodeError:
        text = None
    printable = text is not None and all(ord(c) >= 0xA0 or 0x20 <= ord(c) < 0x7F for c in text)
    return f'"{escaped}"' + (f" ({text})" if printable else "")
