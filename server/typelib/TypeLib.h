#pragma once
// Names of the type library "TarvoSrv" 2.0 as they appear on the bus, for the server's objects
// and the clients' proxies alike. The library itself is TarvoSrv.xml beside this file; a test
// checks that the running server exports exactly that.

namespace tarvo::typelib {

inline constexpr char kLibraryName[] = "TarvoSrv";
inline constexpr char kLibraryVersion[] = "2.0";
inline constexpr int kLibraryMajor = 2;
inline constexpr int kLibraryMinor = 0;
inline constexpr char kLibraryGuid[] = "{C048F889-6E31-4353-9C19-E5DA6142FBF3}";

inline constexpr char kIAnyTransport[] = "org.tarvo.TarvoSrv.IAnyTransport";
inline constexpr char kIAnyTransportEvents[] = "org.tarvo.TarvoSrv.IAnyTransportEvents";
inline constexpr char kIAnyMaster[] = "org.tarvo.TarvoSrv.IAnyMaster";
inline constexpr char kIAnyMasterEvents[] = "org.tarvo.TarvoSrv.IAnyMasterEvents";
inline constexpr char kIClientsController[] = "org.tarvo.TarvoSrv.IClientsController";

// The server's own window (a method of the server itself on the factory object, not a class).
inline constexpr char kIServerWindow[] = "org.tarvo.TarvoSrv.IServerWindow";
inline constexpr char kNoWindowError[] = "org.tarvo.TarvoSrv.Error.NoWindow";

inline constexpr char kAnyTransportClass[] = "AnyTransport";
inline constexpr char kAnyMasterClass[] = "AnyMaster";

// Beyond the classic classes: the traffic monitor.
inline constexpr char kIMonitor[] = "org.tarvo.TarvoSrv.IMonitor";
inline constexpr char kIMonitorEvents[] = "org.tarvo.TarvoSrv.IMonitorEvents";
inline constexpr char kMonitorClass[] = "Monitor";

// The older class MBComMaster: a whole serial ModBus link in one object.
inline constexpr char kIMBComMaster[] = "org.tarvo.TarvoSrv.IMBComMaster";
inline constexpr char kIMBComMasterEvents[] = "org.tarvo.TarvoSrv.IMBComMasterEvents";
inline constexpr char kMBComMasterClass[] = "MBComMaster";

// The older class BBComMaster: BitBus instruments on a serial port of its own.
inline constexpr char kIBBComMaster[] = "org.tarvo.TarvoSrv.IBBComMaster";
inline constexpr char kIBBComMasterEvents[] = "org.tarvo.TarvoSrv.IBBComMasterEvents";
inline constexpr char kBBComMasterClass[] = "BBComMaster";

}  // namespace tarvo::typelib
