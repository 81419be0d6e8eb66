"""Reads a result table of x2f-farm and prints the requested fields of every row, one row a
line, fields separated by '|', so that a shell test can compare them with expected lines.
    results.py TABLE FIELD...
"""
import csv
import sys

with open(sys.argv[1], newline="") as f:
    for row in csv.DictReader(f):
        print("|".join(row[name] for name in sys.argv[2:]))
