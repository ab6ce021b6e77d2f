"""A matrix's table: rows, each one thing a row brings in (a Fault) and the variants it
runs in, named ROW or ROW_VARIANT for CTest.

A Fault is called at the points of a row's life: prepare() once the game is installed and
before the first run, start() right before it, on_box() while an error box is up, stop()
after it (what it did), remove() before the rerun (take it away where it can be), and
check() after each run (the row's own problems, as lines). `watched` rows pin the updater
to one CPU, for a watcher that acts at a file event; `needs_root` says why a row needs
root, when it does (the row is skipped without).
"""

from dataclasses import dataclass


class Fault:
    needs_root = ""
    watched = False

    def prepare(self, context):
        pass

    def start(self, context):
        pass

    def on_box(self, context, box):
        pass

    def stop(self, context, run):
        pass

    def remove(self, context):
        pass

    def check(self, context, run, point):
        return []


@dataclass
class Row:
    name: str
    summary: str
    fault: Fault
    variants: tuple = ("",)

    def row_id(self, variant):
        return "%s_%s" % (self.name, variant) if variant else self.name


def row_ids(rows):
    return [row.row_id(variant) for row in rows for variant in row.variants]


def find_row(rows, row_id):
    """(index in the table, row, variant) of `row_id`, or (None, None, None)."""
    for index, row in enumerate(rows):
        for variant in row.variants:
            if row.row_id(variant) == row_id:
                return index, row, variant
    return None, None, None
