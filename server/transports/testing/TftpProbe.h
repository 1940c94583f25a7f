#pragma once
// Test helpers of the trivial-FTP link: a transport whose exchanges a test runs itself, and a
// garbage list of its own.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/transports/TrivialFTPTransport.h"

namespace tarvo::testing {

// A directory with no masters: tasks are run by the test, never handed back.
class LoneDirectory : public IWorkerDirectory {
 public:
  std::shared_ptr<TBaseMaster> GetMaster(std::int32_t) override { return nullptr; }
  std::shared_ptr<TBaseTransport> GetTransport(std::int32_t) override { return nullptr; }
  TBaseTransportTask* AddToGarbage(std::unique_ptr<TBaseTransportTask> task) override {
    std::lock_guard l(lock_);
    tasks_.push_back(std::move(task));
    return tasks_.back().get();
  }
  void DestroyGarbage(TBaseTransportTask* task) override {
    std::lock_guard l(lock_);
    std::erase_if(tasks_, [task](const auto& t) { return t.get() == task; });
  }

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<TBaseTransportTask>> tasks_;
};

// The transport with its answer buffer in view. Its worker stays idle: the test calls RunTask.
class ProbeTransport : public TTrivialFTPTransport {
 public:
  explicit ProbeTransport(IWorkerDirectory& dir) : TTrivialFTPTransport(dir) {}
  std::vector<std::uint8_t> Answer() const {
    return {FTempBuf.begin(), FTempBuf.begin() + FTempBufSize};
  }
};

// A read of two holding registers from device 1, RTU with its CRC.
inline const std::vector<std::uint8_t> kReadTwo = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};

inline TTrivialFTPTransportTask Task(const std::string& host, int port, int timeoutMs,
                                     const std::vector<std::uint8_t>& frame = kReadTwo) {
  TTrivialFTPTransportTask t;
  t.Host = host;
  t.Port = static_cast<std::uint32_t>(port);
  t.ReadTimeout = timeoutMs;
  std::copy(frame.begin(), frame.end(), t.Buf.begin());
  t.Bufsize = static_cast<std::int32_t>(frame.size());
  return t;
}

inline void ViaProxy(TTrivialFTPTransportTask& t, int port, const std::string& user = {},
                     const std::string& password = {}) {
  t.UseProxy = true;
  t.ProxyAddr = "127.0.0.1";
  t.ProxyPort = static_cast<std::uint16_t>(port);
  t.ProxyUsername = user;
  t.ProxyPassword = password;
}

}  // namespace tarvo::testing
