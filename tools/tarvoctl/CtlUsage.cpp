// The text of tarvoctl --help; every option of CtlOptions.cpp is described here.

#include "tools/tarvoctl/CtlModem.h"
#include "tools/tarvoctl/CtlOptions.h"

namespace tarvo::ctl {

// Builds the --help text by joining fixed raw-string sections with the usage fragments of the
// other links. The order is serial links, then the modem, trivial-FTP and TCP fragments, then the
// serial, master, request, repetition and output sections, and the USB section last. Any option
// added to or changed in the parser must be described here as well. The USB test searches this
// text for each USB option name, so dropping CtlUsbUsageText from the end would fail it.
std::string CtlUsageText() {
  // The link fragments are spliced in just after the RS-485 line, so they appear under "Link
  // (exactly one):". Each fragment must end in a newline so the next section starts on its own
  // line, as kTftpUsage does. --read-timeout is listed in both the trivial-FTP and the USB
  // fragments with different defaults (4000 and 500), and these match the defaults of
  // TftpLinkOptions and UsbLinkOptions. The USB range 1..600000 is what ReadInt reports for
  // kMaxDelayMs, so the text and that constant must change together.
  return R"(Usage: tarvoctl LINK [LINK SETTINGS] [MASTER SETTINGS] REQUEST [REPETITION] [OUTPUT]

Sends one ModBus request to one or several devices through the communication server and
prints each reply on one line.

Link (exactly one):
  --rs232 PORT          an RS-232 line; PORT is COMn or a device path such as /dev/ttyUSB0
  --rs485 PORT          an RS-485 line (RTS raised while sending)
)" + std::string(kModemUsage) + std::string(kTftpUsage) + std::string(kTcpUsage) +
         R"(Serial link settings:
  --baud N              1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200 (default 9600)
  --flow none|hardware  RS-232 handshake (default none); RS-485 has none
  --answer-delay MS     longest wait for the first byte of an answer (default 1000)
  --byte-timeout MS     least quiet time that ends an answer, before the server's multiplier
                        (default: the character gap of the speed, which is also the least
                        value the server uses)
  --link-attempts N     attempts stored with the link, 1..100 (default 1)
A link that is already open for the same port and speed is shared, with its own settings.

Master settings:
  --addr N              device address 0..255 (default 1); 0 is a broadcast: no answer, result 0
  --addr LIST           several devices, e.g. 1,3,5-9 (or 1:10): the request goes to each
                        (one master each), one line per device; a device that does not answer
                        gets its own line with result 1 (mbcNoAnswer) and the others are
                        still asked. One-shot lines come in the order of the list, periodic
                        ones as the replies come; --count-replies counts per device
  --ascii               ASCII framing (default RTU)
  --parity none|odd|even  parity of the line (default none)
  --retries N           attempts per request, 1..100 (default 1: no repeat)
  --adjust-to-word      one-byte values take a whole 16-bit register
  --optimal             single-item writes use functions 6 and 5

Request (exactly one); ADDR, NUM and counts are decimal or 0x-hexadecimal. ADDR is 0-based:
the register or coil address as it goes on the wire (the first holding register is 0, not
40001 or 1); --one-based takes and prints numbers from 1 instead:
  --read-holding ADDR [--count N] [--type T]   holding registers (function 3)
  --read-input ADDR [--count N] [--type T]     input registers (function 4)
  --write-holding ADDR --values V1,V2,... [--type T]
                        holding registers (function 16; 6 for one register with --optimal)
  --read-coils ADDR [--count N]                coils (function 1)
  --read-discrete ADDR [--count N]             discrete inputs (function 2)
  --write-coils ADDR --values 1,0,1            coils (function 15; 5 for one with --optimal);
                        a value is 1, 0, true, false, on or off
  --status                                     the status byte (function 7)
  --diag SUB [--data D]                        diagnostics sub-function SUB with data D
                        (function 8; D default 0)
  --dev-name                                   the device name (function 17)
  --arch-time NUM --time "YYYY-MM-DD hh:mm:ss" --type T[,T...] [--count N]
                        N records of archive NUM from that time (function 65)
  --arch-time2 NUM --time "YYYY-MM-DD hh:mm:ss" --type T[,T...] [--count N]
               [--arch-type hour|day|month|second] [--time-field K]
                        the same, and the server checks the time in field K of the first
                        record (seconds since 1970) against --time at the archive's
                        granularity (default second); K -1 (default): no check
  --arch-index NUM --index I --type T[,T...] [--count N]
                        N records of archive NUM from record I (function 65)
  --raw FN [--bytes HEX]  function FN to device --addr with the data bytes HEX ("01 0A FF");
                        the reply holds the answer's bytes after address and function
  --count N             items, coils or records (default 1); one request carries at most 255
                        data bytes (127 u16 registers, 2032 coils)
  --type T              i8, u8, i16, u16, i32, u32 or f32 (default u16 for registers); a comma
                        list is one record: each item is read field by field, and written
                        values take the types in turn
  --one-based           register and coil numbers from 1: --read-holding 1 reads address 0,
                        and the numbers printed beside the values count from 1 too
  --word-order big|little  the order of the two registers of a 32-bit value (i32, u32, f32):
                        big, the high word first (default, as the server reads them), or
                        little, the low word first; for register reads and writes and archive
                        reads (not with --time-field)

Repetition:
  --period MS           repeat every MS ms (1..4294967295) until interrupted; not for --dev-name
                        and the archive reads
  --count-replies N     stop after N replies (with --period; default: until interrupted)
  --timeout MS          give up when no reply came in MS ms (default 30000; with --period,
                        30000 + the period, counted from the previous reply)
  --qid N               query ID carried by the request and its replies (default 1)

Output (one line per reply):
  (default)             CALL qid=Q addr=A fn=F result=R NAME "TEXT" value=V, e.g.
                        mbReadHoldRegs qid=1 addr=1 fn=3 result=0 mbcOK "Команда выполнена
                        успешно" value=[100:10,101:20]; NAME and TEXT are the result's name and
                        the system's text for it; register and coil reads give each value with
                        its register number (NUMBER:VALUE; a record NUMBER:[fields])
  --json                one JSON object per reply: call, qid, addr, fn, result, result_name
                        (mbcOK), result_text (the system's text), reg (the number of the first
                        value, register and coil reads), value (numbers, booleans, strings,
                        null, arrays; a two-dimensional value as an array of rows; times as
                        "YYYY-MM-DD hh:mm:ss")
  --csv                 a header, then one row per reply for logging with --period:
                        time (local, YYYY-MM-DD hh:mm:ss.mmm), addr, call, qid, fn, result,
                        result_name, result_text, then one column per value named by its
                        register number
  --hex                 integers in hexadecimal (0x000A), with the digits of their type;
                        text and CSV
  --help, -h            this text

Options take their value as the next argument or after '=' (--addr=5).
Examples:
  tarvoctl --rs485 /dev/ttyUSB0 --baud 19200 --addr 3 --read-holding 100 --count 4
  tarvoctl --rs232 COM1 --addr 1-10 --answer-delay 200 --read-input 0 --count 2 --type f32
  tarvoctl --rs232 COM1 --addr 1,2 --read-holding 0 --period 1000 --csv >> log.csv
)" + CtlUsbUsageText();
}

}  // namespace tarvo::ctl
