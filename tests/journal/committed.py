"""Prints the number (row 1) of every vector with a committed successful record in the journal
folder given, one a line: the first double of each stored result is the vector's number."""
import pathlib
import sqlite3
import struct
import sys

for path in sorted(pathlib.Path(sys.argv[1]).glob("x2f-*.sqlite")):
    if path.stat().st_size == 0:
        continue
    db = sqlite3.connect(path)
    try:
        for (f,) in db.execute("SELECT f FROM evaluations WHERE outcome = 'succeeded'"):
            print(int(struct.unpack("<d", f[:8])[0]))
    except sqlite3.DatabaseError:
        pass
    db.close()
