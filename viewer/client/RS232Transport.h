#pragma once
// The RS-232 and RS-485 link components.

#include "viewer/client/ComTransport.h"

namespace tarvo::viewer {

class TRS232Transport : public TComTransport {
 public:
  TRS232Transport(IServerConnector& c, IMessageSink& m) : TRS232Transport(c, m, 0, "RS232") {}
  Variant ServerProps() const override;
  Variant PropsToVariant() const override;
  void PropsFromVariant(const Variant& props) override;

 protected:
  TRS232Transport(IServerConnector& c, IMessageSink& m, std::uint8_t kind, std::string name)
      : TComTransport(c, m, kind, std::move(name)) {}
};

// Its arrays have no flow-control element: the elements after the speed shift by one.
class TRS485Transport : public TRS232Transport {
 public:
  TRS485Transport(IServerConnector& c, IMessageSink& m) : TRS232Transport(c, m, 1, "RS485") {}
  std::int32_t LastByteTime() const { return FLastByteTime; }
  void SetLastByteTime(std::int32_t v) { FLastByteTime = v, SendPropsToServer(); }
  Variant ServerProps() const override;
  Variant PropsToVariant() const override;
  void PropsFromVariant(const Variant& props) override;

 private:
  std::int32_t FLastByteTime = 5;
};

}  // namespace tarvo::viewer
