#pragma once
// Which bus a program talks on, and the connections to it.

#include <stdexcept>
#include <string>

namespace tarvo::automation {

// The bus itself: the only sender whose word on names counts.
inline constexpr char kBusName[] = "org.freedesktop.DBus";
inline constexpr char kServiceName[] = "org.tarvo.TarvoSrv";
inline constexpr char kFactoryPath[] = "/org/tarvo/TarvoSrv";
inline constexpr char kFactoryInterface[] = "org.tarvo.TarvoSrv.ClassFactory";
// Advise, Unadvise and Release: what every object of the server has.
inline constexpr char kObjectInterface[] = "org.tarvo.TarvoSrv.IObject";
inline constexpr char kInterfacePrefix[] = "org.tarvo.TarvoSrv.";
inline constexpr char kErrorName[] = "org.tarvo.TarvoSrv.Error";
inline constexpr char kAccessDeniedName[] = "org.freedesktop.DBus.Error.AccessDenied";
inline constexpr char kUnknownObjectName[] = "org.freedesktop.DBus.Error.UnknownObject";

enum class BusKind { Session, System, Address, RemoteSystem };

struct BusSpec {
  BusKind kind = BusKind::Session;
  std::string address;  // Address: a D-Bus address; RemoteSystem: [user@]host for SSH
  // "session" (also empty), "system", or a D-Bus address such as "unix:path=/run/x".
  static BusSpec Parse(const std::string& text);
  // $TARVO_BUS, or the session bus.
  static BusSpec FromEnvironment();
  static BusSpec Remote(const std::string& host) { return {BusKind::RemoteSystem, host}; }
  std::string Describe() const;
};

// The bus cannot be reached, or it refuses what a program asks of it (a name another holds):
// the D-Bus error name and the bus's text.
class BusError : public std::runtime_error {
 public:
  BusError(std::string name, const std::string& message)
      : std::runtime_error(message), name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace tarvo::automation
