/*
 * The link settings are fields with defaults: port 69, read time-out 1000, host "localhost" and no
 * proxy. Each setter stores its value and then calls SendPropsToServer, so the array built there
 * already holds the new value. The kind 3 given to the base is the one the property frame's FKind
 * starts with.
 */
#pragma once
// The trivial-FTP link component: host, port and read time-out, optionally through a SOCKS5
// proxy.

#include "viewer/client/AnyTransportCustom.h"

namespace tarvo::viewer {

class TTrivialFTPTransport : public TAnyTransportCustom {
 public:
  TTrivialFTPTransport(IServerConnector& c, IMessageSink& m)
      : TAnyTransportCustom(c, m, 3, "TrivialFTP") {}

  std::int32_t Port() const { return FPort; }
  // The comma operator assigns first and sends second; setting several properties calls
  // SendPropsToServer once for each.
  void SetPort(std::int32_t v) { FPort = v, SendPropsToServer(); }
  std::int32_t ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(std::int32_t v) { FReadTimeout = v, SendPropsToServer(); }
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& v) { FHost = v, SendPropsToServer(); }
  bool UseProxy() const { return FUseProxy; }
  void SetUseProxy(bool v) { FUseProxy = v, SendPropsToServer(); }
  const std::string& ProxyPassword() const { return FProxyPassword; }
  void SetProxyPassword(const std::string& v) { FProxyPassword = v, SendPropsToServer(); }
  const std::string& ProxyUsername() const { return FProxyUsername; }
  void SetProxyUsername(const std::string& v) { FProxyUsername = v, SendPropsToServer(); }
  const std::string& ProxyAddr() const { return FProxyAddr; }
  void SetProxyAddr(const std::string& v) { FProxyAddr = v, SendPropsToServer(); }
  std::int32_t ProxyPort() const { return FProxyPort; }
  void SetProxyPort(std::int32_t v) { FProxyPort = v, SendPropsToServer(); }

  Variant ServerProps() const override;
  Variant PropsToVariant() const override;
  void PropsFromVariant(const Variant& props) override;

 private:
  std::int32_t FPort = 69;
  std::int32_t FReadTimeout = 1000;
  std::string FHost = "localhost";
  bool FUseProxy = false;
  std::string FProxyPassword, FProxyUsername, FProxyAddr;
  std::int32_t FProxyPort = 0;
};

}  // namespace tarvo::viewer
