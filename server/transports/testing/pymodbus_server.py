#!/usr/bin/python3
"""An independent ModBus TCP server for the tests: pymodbus on 127.0.0.1:PORT, holding
registers 0..9 holding 1..10 (as tarvo-devsim's built-in map starts), unit 1."""
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartTcpServer


def main():
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        print("usage: pymodbus_server.py PORT", file=sys.stderr)
        return 2
    port = int(sys.argv[1])
    block = ModbusSequentialDataBlock(0, list(range(1, 11)) + [0] * 90)
    store = ModbusSlaveContext(hr=block, ir=block, zero_mode=True)
    context = ModbusServerContext(slaves={1: store}, single=False)
    StartTcpServer(context=context, address=("127.0.0.1", port))
    return 0


if __name__ == "__main__":
    sys.exit(main())
