#pragma once
// TWithDataTypeFrame: a frame with a data description and a start address: the link state it
// last saw, the table's consistency flag, the reply mode that incoming kinds 13-15 set, the
// unit information of device-configuration files, and the description in the frame stream.

#include <cstdint>

#include "viewer/frames/BaseFrame.h"
#include "viewer/model/DataType.h"
#include "viewer/model/MBAddress.h"

namespace tarvo::viewer {

class TWithDataTypeFrame : public TBaseFrame {
  Q_OBJECT

 public:
  TWithDataTypeFrame(IFrameHost& host, std::uint8_t kind, QWidget* parent = nullptr);

  // The unit's name, units text and register address ("%.4X"): in split mode the item's own
  // address, else the start address advanced past the items before the unit's item.
  void GetDataInfo(std::int32_t index, std::string& name, std::string& units,
                   std::string& address) const override;
  // The unit count; none for the bit-field kinds.
  std::int32_t GetDataCount() const override;
  void SaveToStream(TDocStream& stream) const override;
  void LoadFromStream(TDocStream& stream) override;
  // The plain stream followed by the read values and the values to write.
  void SaveWithValues(TDocStream& stream) const override;
  // The reverse. Values not in the description's shapes (a single value for one item or one
  // unit, else an array 0 ... n-1 of plain values) make it a damaged stream (EDocStreamError).
  void LoadWithValues(TDocStream& stream) override;

  bool ConnectedState() const { return FConnected; }
  bool TableReady() const { return FTableReady; }
  std::uint8_t ReplyMode() const { return FReplyMode; }
  const TDataType& DataType() const { return FDataType; }
  TDataType& DataType() { return FDataType; }
  const TMBAddress& Address() const { return FAddress; }
  void SetAddress(std::uint32_t address) { FAddress.Address = address; }

 protected:
  // The register address of item k when the frame requests items one by one; the plain
  // frame never does.
  virtual bool SplitMode() const { return false; }
  virtual std::int64_t ItemAddress(std::int32_t /*k*/) const { return FAddress.Address; }

  bool FConnected = false;
  bool FTableReady = true;
  std::uint8_t FReplyMode = 0;
  TDataType FDataType;
  TMBAddress FAddress;
};

}  // namespace tarvo::viewer
