# Reads JSON lines [a, b] from stdin and prints, one per line, the exact
# (hexadecimal) value of difflib.SequenceMatcher(None, a, b).ratio().
import difflib
import json
import sys

for line in sys.stdin:
    a, b = json.loads(line)
    print(difflib.SequenceMatcher(None, a, b).ratio().hex())
