#!/usr/bin/python3
"""Watches the program's records table as a screen reader reads it, for the
desk part of bench/e2e-bench.js: prints one JSON line whenever what it reads
changes, with the wall-clock time of the read (ms since the epoch):
  {"t": ..., "read": <ms the read took>, "count": <the count label's text>, "rows": [[date, time, station, serial], ...],
   "stats": <the statistics title>, "charts": <the line under the X̄/R chart>}
rows are the first three rows of the table that carry a date (placeholders of
rows still on their way have none). The count label and the table are found
once (they stay for the page's life); the statistics view's texts are looked
for (outside the table) after a line "stats" on stdin, until "table"; "pause"
stops the reads until one of those (the program answers each read: a quiet
program is one left alone). Polls every few milliseconds, one AT-SPI round
trip per text read.

Run on the session bus the program uses, with the accessibility bus up.
Usage: desk-watch.py APPLICATION-NAME
"""
import json
import sys
import threading
import time

import pyatspi

POLL_S = 0.004
ROWS = 3
# Cells of a row: 0 the check box, 1 date, 2 time, ... 10 station, 11 serial.
CELLS = (1, 2, 10, 11)


def element_id(node):
    for pair in node.getAttributes():
        if pair.startswith('id:'):
            return pair[3:]
    return None


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except Exception:
        return None


def find(node, ids, found, skip=()):
    """The accessibles of `ids` under node, not looking inside those of `skip`."""
    wanted = element_id(node)
    if wanted in ids:
        found[wanted] = node
    if wanted in skip:
        return found
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            find(child, ids, found, skip)
    return found


def document_of(app_name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == app_name:
            stack = [app]
            while stack:
                node = stack.pop()
                if node.getRoleName() == 'document web':
                    return node
                stack.extend(c for c in (node.getChildAtIndex(j) for j in range(node.childCount)) if c is not None)
    return None


def rows_of(table):
    rows = []
    for i in range(table.childCount):
        row = table.getChildAtIndex(i)
        if row is None or row.getRoleName() != 'table row' or row.childCount <= max(CELLS):
            continue
        cells = [text_of(row.getChildAtIndex(c)) or '' for c in CELLS]
        if cells[0][:1].isdigit():  # not the header's row
            rows.append(cells)
            if len(rows) == ROWS:
                break
    return rows


# What the last line on stdin asked for: "table", "stats", or "pause" (no
# reads at all, while the program is left to finish its work undisturbed).
LOOKING = {'stats': False, 'paused': False}


def read_commands():
    for line in sys.stdin:
        LOOKING['stats'] = line.strip() == 'stats'
        LOOKING['paused'] = line.strip() == 'pause'


def main():
    app = sys.argv[1]
    threading.Thread(target=read_commands, daemon=True).start()
    doc = None
    while doc is None:
        doc = document_of(app)
        time.sleep(0.2)
    fixed = {'count-label': None, 'data-table': None}
    stats = {}
    last = None
    while True:
        if LOOKING['paused']:
            time.sleep(0.05)
            continue
        began = time.time()
        state = {'count': None, 'rows': [], 'stats': None, 'charts': None}
        try:
            state['count'] = text_of(fixed['count-label'])
            state['rows'] = rows_of(fixed['data-table'])
        except Exception:
            pass  # a row replaced while read: read again
        if state['count'] is None and not LOOKING['stats']:
            # The data view was hidden (the statistics shown): its accessibles are new.
            try:
                fixed = find(doc, {'count-label', 'data-table'}, {})
            except Exception:
                fixed = {}
            fixed = {'count-label': fixed.get('count-label'), 'data-table': fixed.get('data-table')}
        try:
            if not LOOKING['stats']:
                stats = {}
            elif 'stats-title' not in stats:
                stats = find(doc, {'stats-title', 'stats-xbar-of'}, {}, skip={'data-table', 'stats-table'})
            if 'stats-title' in stats:
                state['stats'] = text_of(stats['stats-title'])
                state['charts'] = text_of(stats['stats-xbar-of']) if 'stats-xbar-of' in stats else None
                if state['stats'] is None:
                    stats = {}  # the view closed: its accessibles are gone
        except Exception:
            stats = {}
        if state != last:
            # When it was read: the read's middle; how long the read took.
            state['t'] = (began + time.time()) / 2 * 1000
            state['read'] = (time.time() - began) * 1000
            sys.stdout.write(json.dumps(state, ensure_ascii=False) + '\n')
            sys.stdout.flush()
            last = {k: v for k, v in state.items() if k not in ('t', 'read')}
        time.sleep(POLL_S)


if __name__ == '__main__':
    sys.exit(main())
