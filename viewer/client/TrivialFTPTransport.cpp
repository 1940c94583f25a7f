/*
 * Converts the component's fields to the server's array and to the property dialog's array, and
 * back. The server array has nine items with the kind first. The dialog array is that array plus
 * the tail from AppendDialogTail, which makes the 11 items the frame reads.
 */
#include "viewer/client/TrivialFTPTransport.h"

#include "server/core/ClientArrays.h"

namespace tarvo::viewer {

Variant TTrivialFTPTransport::ServerProps() const {
  return VariantArray({Variant(TransportKind()), Variant(FHost), Variant(FPort),
                       Variant(FReadTimeout), Variant(FUseProxy), Variant(FProxyAddr),
                       Variant(FProxyPort), Variant(FProxyUsername), Variant(FProxyPassword)});
}

Variant TTrivialFTPTransport::PropsToVariant() const {
  // Built from the server array, so the first nine positions of both arrays always agree.
  std::vector<Variant> items = ServerProps().Array().Items();
  AppendDialogTail(items);
  return VariantArray(std::move(items));
}

void TTrivialFTPTransport::PropsFromVariant(const Variant& props) {
  // Every item is read into locals before any field changes. The fields are then set directly, not
  // through the setters, between BeginUpdate and EndUpdate. Index 0 is not read: the kind stays
  // the component's own.
  const SafeArray& a = DialogArray(props, 11);
  const std::string host = a.At(1).ToString();
  const std::int32_t port = a.At(2).ToInt32(), readTimeout = a.At(3).ToInt32();
  const bool useProxy = a.At(4).ToBool();
  const std::string proxyAddr = a.At(5).ToString();
  const std::int32_t proxyPort = a.At(6).ToInt32();
  const std::string user = a.At(7).ToString(), password = a.At(8).ToString();
  std::string remote;
  bool dcom;
  ReadDialogTail(a, 9, remote, dcom);
  BeginUpdate();
  FHost = host;
  FPort = port;
  FReadTimeout = readTimeout;
  FUseProxy = useProxy;
  FProxyAddr = proxyAddr;
  FProxyPort = proxyPort;
  FProxyUsername = user;
  FProxyPassword = password;
  ApplyDialogTail(remote, dcom);
  EndUpdate();
}

}  // namespace tarvo::viewer
