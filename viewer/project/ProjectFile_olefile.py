#!/usr/bin/python3
# Lists the streams of a compound file as "path size" lines, sorted, with a reader that has
# nothing to do with ours: what it sees is what another program would see.
import sys

import olefile

with olefile.OleFileIO(sys.argv[1]) as ole:
    for entry in sorted("/".join(e) for e in ole.listdir(streams=True, storages=False)):
        print(entry, ole.get_size(entry))
