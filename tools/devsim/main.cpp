// tarvo-devsim: a simulated metering instrument on a serial line.

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "common/Version.h"
#include "tools/devsim/BitBus.h"
#include "tools/devsim/MapFile.h"
#include "tools/devsim/Modem.h"
#include "tools/devsim/Options.h"
#include "tools/devsim/SerialLink.h"
#include "tools/devsim/Server.h"
#include "tools/devsim/Slave.h"
#include "tools/devsim/SymlinkGuard.h"
#include "tools/devsim/TcpServer.h"
#include "tools/devsim/TftpServer.h"

namespace {

// Set by the signal handler and read by every serving loop through a volatile reference.
volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) { gStop = 1; }

void InstallHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: poll must wake up
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A write to a TCP client that has gone returns an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

// The BitBus instrument has its own options and always serves a new pseudo-terminal, whose path is
// printed before serving. Exit code 2 is for option errors, 1 for other failures.
int tarvo::devsim::BitBusMain(int argc, char** argv) {
  try {
    const BBOptions o = ParseBBOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (o.help) {
      std::fputs(BBHelpText().c_str(), stdout);
      return 0;
    }
    InstallHandlers();
    SerialLink link = SerialLink::CreatePty();
    std::printf("PTY %s\n", link.SlavePath().c_str());
    std::fflush(stdout);
    return RunBitBus(o, link.Fd(), gStop);
  } catch (const OptionError& e) {
    std::fprintf(stderr, "tarvo-devsim: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvo-devsim: %s\n", e.what());
    return 1;
  }
}

int main(int argc, char** argv) {
  using namespace tarvo::devsim;
  // The BitBus instrument is a mode of its own, with its own options (BitBus.h).
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--bitbus") return BitBusMain(argc, argv);
  try {
    Options options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::fputs(HelpText().c_str(), stdout);
      return 0;
    }
    if (options.version) {
      std::fputs(tarvo::VersionText("tarvo-devsim").c_str(), stdout);
      return 0;
    }
    // The device map comes from --map file when one is named, else the built-in one.
    DeviceMap map = options.mapFile.empty() ? DefaultMap() : LoadMapFile(options.mapFile);
    Slave slave(std::move(map), options.addresses);
    // The forced exception is set on the slave, so it holds on every transport.
    slave.ForceException(options.faults.exception);
    InstallHandlers();
    // One transport is served, checked in this order: TFTP, then TCP, then the serial line.
    if (options.tftp.port >= 0) {
      TftpServer tftp(options, slave);
      std::printf("TFTP %u\n", unsigned(tftp.Port()));
      std::fflush(stdout);
      tftp.Run(gStop);
      return 0;
    }
    if (options.tcp.port >= 0) {
      TcpServer tcp(options, slave);
      std::printf("TCP %u\n", unsigned(tcp.Port()));
      std::fflush(stdout);
      tcp.Run(gStop);
      return 0;
    }
    std::optional<SerialLink> link;
    std::unique_ptr<SymlinkGuard> symlink;
    // Without --device a new pseudo-terminal is made; --link names a symlink to it, whose guard
    // lives until main returns.
    if (options.device.empty()) {
      link.emplace(SerialLink::CreatePty());
      if (!options.link.empty())
        symlink = std::make_unique<SymlinkGuard>(options.link, link->SlavePath());
      std::printf("PTY %s\n", link->SlavePath().c_str());
      std::fflush(stdout);
    } else {
      link.emplace(SerialLink::OpenDevice(options.device, options.baud));
    }
    if (options.modem.enabled) {
      RunModem(options, link->Fd(), slave, gStop);
      return 0;
    }
    Server server(options, link->Fd(), slave);
    server.Run(gStop);
    return 0;
  } catch (const OptionError& e) {
    std::fprintf(stderr, "tarvo-devsim: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvo-devsim: %s\n", e.what());
    return 1;
  }
}
