#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Puts the page together as one self-contained file: markup, style, script, worker and the
WebAssembly module inline, and a Content-Security-Policy that allows exactly those."""
import argparse
import base64
import hashlib
import pathlib
import sys


def csp_hash(text):
    return "sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for name in ("page", "style", "worker", "wasm", "output"):
        parser.add_argument(f"--{name}", required=True, type=pathlib.Path)
    # The page's scripts, in order, as one element.
    parser.add_argument("--script", required=True, type=pathlib.Path, nargs="+")
    parser.add_argument("--version", required=True)
    args = parser.parse_args()

    style = args.style.read_text(encoding="utf-8")
    script = "\n".join(part.read_text(encoding="utf-8") for part in args.script)
    wasm = base64.b64encode(args.wasm.read_bytes()).decode()
    worker = args.worker.read_text(encoding="utf-8").replace("@KEYADD_WASM_BASE64@", wasm)
    for name, text in (("style", style), ("script", script), ("worker", worker)):
        if any(tag in text.lower() for tag in ("</script", "</style", "<!--")):
            sys.exit(f"the {name} holds text that would end its element early")
    page = args.page.read_text(encoding="utf-8")
    for placeholder, value in (
        ("@KEYADD_SCRIPT_HASH@", csp_hash(script)),
        ("@KEYADD_STYLE_HASH@", csp_hash(style)),
        ("@KEYADD_VERSION@", args.version),
        ("@KEYADD_STYLE@", style),
        ("@KEYADD_SCRIPT@", script),
        ("@KEYADD_WORKER@", worker),
    ):
        if placeholder not in page:
            sys.exit(f"the page has no {placeholder}")
        page = page.replace(placeholder, value)
    args.output.write_text(page, encoding="utf-8")


if __name__ == "__main__":
    main()
