#!/usr/bin/python3
"""Prints the program's web page as screen readers see it through AT-SPI: one
JSON object per accessible under the page's document, in tree order, with
its role, name, description, states, attributes (WebKit adds `id` and `tag`),
text and, for progress bars and the like, its value.

Run on the session bus the program uses, with the accessibility bus up
(at-spi-bus-launcher). Usage: a11y-tree.py APPLICATION-NAME [--window NAME] [--texts] [ID...]
With --window, the accessibles of the program's own window of that title
(a GTK dialog such as the print panel) instead of the page's. With ids, only the accessibles of those element ids are described (a quicker
look, for messages that show for a few seconds). With --texts, every
accessible's text is read (a table's cells, as a screen reader speaks them).
"""
import json
import sys

import pyatspi

MAX_TEXT = 300


def text_of(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, min(text.characterCount, MAX_TEXT))


def value_of(node):
    try:
        return node.queryValue().currentValue
    except NotImplementedError:
        return None


# Only these carry texts and values worth reading; asking every accessible
# costs a round trip each.
TEXT_ROLES = {'status bar', 'entry', 'alert', 'notification', 'label', 'static'}
VALUE_ROLES = {'progress bar', 'slider', 'spin button'}


def describe(node, depth, everything=False):
    role = node.getRoleName()
    attrs = {}
    for pair in node.getAttributes():
        key, _, value = pair.partition(':')
        attrs[key] = value
    return {
        'depth': depth,
        'role': role,
        'name': node.name,
        'description': node.description,
        'states': sorted(pyatspi.stateToString(s) for s in node.getState().getStates()),
        'attrs': attrs,
        'text': text_of(node) if everything or role in TEXT_ROLES else None,
        'value': value_of(node) if everything or role in VALUE_ROLES else None,
    }


def element_id(node):
    for pair in node.getAttributes():
        if pair.startswith('id:'):
            return pair[3:]
    return None


def walk(node, depth, out, ids, texts):
    if not ids:
        out.append(describe(node, depth, everything=texts))
    elif element_id(node) in ids:
        out.append(describe(node, depth, everything=True))
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out, ids, texts)


def find_document(node):
    if node.getRoleName() == 'document web':
        return node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        found = find_document(child) if child is not None else None
        if found is not None:
            return found
    return None


def find_window(app, title):
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and child.name == title:
            return child
    return None


def main():
    desktop = pyatspi.Registry.getDesktop(0)
    args = sys.argv[2:]
    window = None
    if args[:1] == ['--window']:
        window, args = args[1], args[2:]
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == sys.argv[1]:
            root = find_window(app, window) if window is not None else find_document(app)
            if root is None:
                break
            out = []
            walk(root, 0, out, set(a for a in args if a != '--texts'), '--texts' in args)
            json.dump(out, sys.stdout, ensure_ascii=False)
            return 0
    print('[]')
    return 0


if __name__ == '__main__':
    sys.exit(main())
