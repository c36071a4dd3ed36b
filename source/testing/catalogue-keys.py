#!/usr/bin/env python3
"""Checks that a catalogue translates every text key the desktop program looks up.

Usage: catalogue-keys.py SOURCE_DIR CATALOGUE.ts

Every visible text of the program is looked up in the context "QTND" by a key of the form
APP_STRINGS_...; the English catalogue must give each key in use its text. The keys in use are
found where the program names them:

- any string literal that is a whole key, in the program's own sources (tables of keys are
  handed to the lookup later, so every such literal counts);
- the literal text given to NDTranslate, QCoreApplication::translate("QTND", ...),
  QT_TRANSLATE_NOOP("QTND", ...) or NDCustomizationManager::GetText;
- every string of the forms (*.ui), which uic looks up through NDTranslate, except those
  marked notr="true" and object names.

Looked-up texts that are not keys (a form's placeholder such as "TextLabel") show themselves
when no catalogue has them, so only keys are required. A key counts as translated when its
message is in the context "QTND" with a non-empty translation that is neither unfinished nor
obsolete and is not the key itself.

Prints one line "missing: KEY (first use)" per key that is not translated and ends with status 1
when there is one; with status 0 otherwise.
"""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree

CONTEXT = "QTND"
KEY = re.compile(r"APP_STRINGS_[A-Za-z0-9_]+")
LOOKUPS = re.compile(
    r"\b(?:NDTranslate\s*\(|translate\s*\(\s*\"QTND\"\s*,|"
    r"QT_TRANSLATE_NOOP\s*\(\s*\"QTND\"\s*,|GetText\s*\()\s*\"((?:[^\"\\\n]|\\.)*)\"")
# A C++ token that matters here: a comment, a character literal or a string literal.
TOKENS = re.compile(r"//[^\n]*|/\*.*?\*/|'(?:[^'\\\n]|\\.)*'|\"((?:[^\"\\\n]|\\.)*)\"", re.S)


def program_sources(source_dir):
    """The program's own C++ files: not the tests, not their support folder."""
    for root, dirs, files in os.walk(source_dir):
        dirs[:] = sorted(d for d in dirs if d != "testing" and not d.startswith("."))
        for name in sorted(files):
            if name.endswith("_test.cpp"):
                continue
            if name.endswith((".cpp", ".h", ".ui")):
                yield os.path.join(root, name)


def code_without_comments(text):
    """The text with comments blanked, so keys named in comments do not count."""
    return TOKENS.sub(lambda m: " " if m.group(0).startswith("/") else m.group(0), text)


def keys_in_code(path, text, uses):
    code = code_without_comments(text)
    for match in TOKENS.finditer(code):
        literal = match.group(1)
        if literal is not None and KEY.fullmatch(literal):
            uses.setdefault(literal, path)
    for match in LOOKUPS.finditer(code):
        uses.setdefault(match.group(1), path)


def keys_in_form(path, uses):
    tree = ElementTree.parse(path)
    for element in tree.iter():
        for child in element:
            if child.tag != "string" or child.get("notr") == "true" or not child.text:
                continue
            if element.tag == "property" and element.get("name") == "objectName":
                continue
            uses.setdefault(child.text, path)


def keys_in_use(source_dir):
    uses = {}
    for path in program_sources(source_dir):
        if path.endswith(".ui"):
            keys_in_form(path, uses)
        else:
            with open(path, encoding="utf-8") as source:
                keys_in_code(path, source.read(), uses)
    return uses


def translated_keys(catalogue):
    translated = set()
    for context in ElementTree.parse(catalogue).getroot().iter("context"):
        if context.findtext("name") != CONTEXT:
            continue
        for message in context.iter("message"):
            source = message.findtext("source")
            translation = message.find("translation")
            if source is None or translation is None:
                continue
            if translation.get("type") in ("unfinished", "vanished", "obsolete"):
                continue
            text = "".join(translation.itertext())
            if text and text != source:
                translated.add(source)
    return translated


def main(arguments):
    if len(arguments) != 3:
        sys.stderr.write(__doc__)
        return 2
    source_dir, catalogue = arguments[1], arguments[2]
    uses = keys_in_use(source_dir)
    translated = translated_keys(catalogue)
    keys = sorted(key for key in uses if KEY.fullmatch(key))
    missing = [key for key in keys if key not in translated]
    for key in missing:
        print("missing: %s (%s)" % (key, os.path.relpath(uses[key], source_dir)))
    print("%d keys in use, %d translated, %d missing" %
          (len(keys), len(keys) - len(missing), len(missing)))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
