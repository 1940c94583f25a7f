#pragma once
// tarvoctl --bitbus: requests of BitBus instruments through the server's class BBComMaster, one
// line per answer. This header holds the parts without a bus (the options, the request they
// make, the line of an event), which are tested from tables; RunBitBus (CtlBitBusRun.cpp) is
// the loop over the server's object.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/variant/Variant.h"

namespace tarvo::ctl {

// The requests of BBComMaster, and three of them under names of their own: the instrument's
// date and time (real reads of 0x42 sub 1 and 2) and setting its clock (a real write of 0x41).
enum class BBRequest {
  None, ReadInt, ReadFloat, ReadStr, ReadMem, WriteInt, WriteFloat, WriteStr, WriteMem, Run,
  Init, Exchange, ReadArchive, ReadDate, ReadTime, SetDate
};

struct BitBusOptions {
  bool help = false;
  bool version = false;
  bool json = false;
  bool verbose = false;
  // The link.
  std::string port;
  std::int32_t speed = 19200;
  std::int32_t linkType = 0;  // BBLinkType: 0 RS-232, 1 RS-422, 2 RS-485
  // The request and its settings.
  BBRequest request = BBRequest::None;
  std::string requestOption;   // as given ("--read-int"), for messages
  std::int32_t target = 0;     // parameter, memory or run address; the archive's address
  std::int32_t memLength = 0;  // --read-mem
  std::int32_t intValue = 0;
  double floatValue = 0;       // --write-float; the OLE date of --set-date
  std::string textValue;
  std::vector<std::uint8_t> bytes;  // --write-mem, --exchange
  std::int32_t bank = 0;            // --read-archive
  Variant dataType;                 // --read-archive: a Variant of each type, or an array of them
  std::int32_t qid = 1, address = 1, retries = 1, period = 0, before = 500, between = 70,
               betweens = 1;
  // The run.
  std::int64_t count = -1;     // events to wait for; -1: one for a one-shot request, else no end
  std::int32_t timeoutMs = -1; // -1: enough for every attempt (DefaultTimeoutMs)
  std::string bus;             // --bus ADDRESS, or "system" for --system; "": TARVO_BUS / session
  std::string host;            // --host [USER@]HOST
};

// The command line of the mode (every argument after the program's name, --bitbus among them).
// Raises CtlUsageError.
BitBusOptions ParseBitBusOptions(const std::vector<std::string>& args);
std::string BitBusUsageText();
// How long the run waits for the next event unless told: every attempt with its answer delay,
// the run sequence's final answer, and the period.
std::int32_t DefaultTimeoutMs(const BitBusOptions& o);

// One event of the object as a line. name: "OnReadInt" ... "OnRun"; args as the type library
// lists them. Text:
//   OnReadInt qid=1 bbaddr=3 par=0x10FF value=42 result=0 bbcOK
//   OnReadMem qid=2 bbaddr=3 mem=0x0010 value=[0x10,0x11] result=0 bbcOK
//   OnRun qid=3 bbaddr=3 run=0x4500 result=2 bbcERL "no valid answer after all attempts"
// JSON: {"event":"OnReadInt","qid":1,"bbaddr":3,"par":4351,"value":42,"result":0,
//        "result_name":"bbcOK"} (with "result_text" when the result is not 0). The date requests
// add the value as a date (date="2024-12-31 00:00:00"; the time of day alone for --read-time).
// Arguments that do not fit the event give "malformed event: ..." (JSON: {"error":...}).
std::string FormatBitBusEvent(const std::string& name, const std::vector<Variant>& args,
                              BBRequest request, bool json);
// "bbcERL"; "" for a number that is none of the results.
std::string BBResultName(std::int32_t result);
// "no valid answer after all attempts".
std::string BBResultText(std::int32_t result);

// The whole run: parses args, connects an object to the port, makes the request and prints
// every answer. Exit status: 0 every result 0; 1 some other result; 2 bad arguments or a
// request the server refused; 3 no server, the link could not be opened or closed, the server
// left; 4 no answer in time; 130 on SIGINT, 143 on SIGTERM.
int RunBitBus(const std::vector<std::string>& args);

}  // namespace tarvo::ctl
