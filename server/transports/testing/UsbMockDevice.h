#pragma once
// USB devices as umockdev describes them and usbmon captures of their bulk transfers, for the
// tests that run the real libusb against emulated devices.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::testing {

// Where the emulated adapter sits in sysfs: bus 1, device 4.
inline constexpr char kAdapterSysfs[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4";

inline std::string UsbHex(const std::vector<std::uint8_t>& b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t x : b) s += {d[x >> 4], d[x & 15]};
  return s;
}

// Device descriptor, one configuration, interface 0 with an interrupt IN listed before its
// bulk OUT 0x01 and bulk IN 0x82.
inline std::vector<std::uint8_t> UsbDescriptors(std::uint16_t vid, std::uint16_t pid) {
  return {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, static_cast<std::uint8_t>(vid),
          static_cast<std::uint8_t>(vid >> 8), static_cast<std::uint8_t>(pid),
          static_cast<std::uint8_t>(pid >> 8), 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
          // configuration 1, total length 39
          0x09, 0x02, 0x27, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
          // interface 0, three endpoints, vendor class
          0x09, 0x04, 0x00, 0x00, 0x03, 0xff, 0x00, 0x00, 0x00, 0x07, 0x05, 0x83, 0x03, 0x08, 0x00,
          0x0a,                                       // interrupt IN
          0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00,   // bulk OUT
          0x07, 0x05, 0x82, 0x02, 0x40, 0x00, 0x00};  // bulk IN
}

// A device as umockdev records one: its sysfs place, node, properties and descriptors.
inline std::string UsbDevice(const std::string& sysfs, int bus, int address, std::uint16_t vid,
                             std::uint16_t pid) {
  char node[32], ids[32];
  std::snprintf(node, sizeof node, "bus/usb/%03d/%03d", bus, address);
  std::snprintf(ids, sizeof ids, "%04x", vid);
  const std::string v = ids;
  std::snprintf(ids, sizeof ids, "%04x", pid);
  const std::string p = ids;
  return "P: " + sysfs.substr(std::strlen("/sys")) + "\nN: " + node + "\nE: DEVNAME=/dev/" + node +
         "\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\nE: BUSNUM=" +
         std::to_string(bus) + "\nE: DEVNUM=" + std::to_string(address) + "\nE: PRODUCT=" + v +
         "/" + p + "/100\nA: busnum=" + std::to_string(bus) +
         "\nA: devnum=" + std::to_string(address) + "\nA: idVendor=" + v + "\nA: idProduct=" + p +
         "\nA: bConfigurationValue=1\nA: bNumConfigurations=1\nA: speed=12\nH: descriptors=" +
         UsbHex(UsbDescriptors(vid, pid)) + "\n";
}

// The adapter with its default identifiers at kAdapterSysfs.
inline std::string UsbAdapter() {
  return UsbDevice(kAdapterSysfs, 1, 4, 0x9812, 0x4001);
}

// A usbmon capture (the memory-mapped link type, 64-byte headers) of bulk transfers on bus 1,
// device 4.
class UsbCapture {
 public:
  UsbCapture() {
    const std::uint32_t head[] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 220};
    Put(head, sizeof head);
  }
  // A submission: OUT with its bytes, IN with the length asked for.
  void Submit(std::uint64_t id, std::uint8_t ep, std::uint32_t length,
              const std::vector<std::uint8_t>& data = {}) {
    Packet(id, 'S', ep, -115, length, data);
  }
  // A completion: OUT with the length taken, IN with the bytes.
  void Complete(std::uint64_t id, std::uint8_t ep, std::uint32_t length,
                const std::vector<std::uint8_t>& data = {}) {
    Packet(id, 'C', ep, 0, length, data);
  }
  void Write(const std::string& path) const {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes_.data()),
               static_cast<std::streamsize>(bytes_.size()));
  }

 private:
  void Put(const void* p, std::size_t n) {
    if (n == 0) return;
    const std::size_t at = bytes_.size();
    bytes_.resize(at + n);
    std::memcpy(bytes_.data() + at, p, n);
  }
  void Packet(std::uint64_t id, char event, std::uint8_t ep, std::int32_t status,
              std::uint32_t length, const std::vector<std::uint8_t>& data) {
    std::uint8_t h[64] = {};
    std::memcpy(h, &id, 8);
    h[8] = static_cast<std::uint8_t>(event);
    h[9] = 3;  // bulk
    h[10] = ep;
    h[11] = 4;  // device address
    h[12] = 1;  // bus
    h[15] = data.empty() ? '<' : 0;
    const std::int64_t sec = ++time_;
    std::memcpy(h + 16, &sec, 8);
    std::memcpy(h + 28, &status, 4);
    std::memcpy(h + 32, &length, 4);
    const auto dataLen = static_cast<std::uint32_t>(data.size());
    std::memcpy(h + 36, &dataLen, 4);
    const std::uint32_t record[] = {static_cast<std::uint32_t>(sec), 0, 64 + dataLen, 64 + dataLen};
    Put(record, sizeof record);
    Put(h, 64);
    Put(data.data(), data.size());
  }
  std::vector<std::uint8_t> bytes_;
  std::int64_t time_ = 1000;
};

}  // namespace tarvo::testing
