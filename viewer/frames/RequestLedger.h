#pragma once
// TRequestLedger: the requests a frame has under way, by query identifier, and the operation
// each belongs to (a read, a write or a system-time write; one request or one per item). An
// answer counts only while its request is under way; an operation that ended early leaves its
// requests on the ledger, so their identifiers are not handed out again until they are
// answered or the link closes.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo::viewer {

enum class TOpKind { Read, Write, Time };

struct TOperation {
  TOpKind Kind = TOpKind::Read;
  bool Split = false;      // completed by counting the answers of its items
  std::int32_t Items = 0;  // requests registered (and not withdrawn)
  std::int32_t PartsOK = 0;
  std::int32_t PartsFailed = 0;
  std::int32_t FirstFailure = 0;  // the result of the first failed answer
  bool Sending = true;            // requests are still being sent
  bool Ended = false;

  std::int32_t Answered() const { return PartsOK + PartsFailed; }
  bool Complete() const { return !Sending && Answered() >= Items; }
  // 0 when every answer succeeded, else the first failure's code.
  std::int32_t Result() const { return PartsFailed == 0 ? 0 : FirstFailure; }
  void Count(std::int32_t result);
};

struct TPendingRequest {
  std::shared_ptr<TOperation> Op;
  std::int32_t Item = 0;
};

class TRequestLedger {
 public:
  std::shared_ptr<TOperation> Begin(TOpKind kind, bool split);
  // A request of op about to be sent under qid, for item `item`.
  void Register(const std::shared_ptr<TOperation>& op, std::int32_t qid, std::int32_t item);
  // A registered request that did not leave: forgotten, and not counted.
  void Withdraw(const std::shared_ptr<TOperation>& op, std::int32_t qid);
  // The oldest request under qid, taken off the ledger; none when nothing is under way with it.
  std::optional<TPendingRequest> Take(std::int32_t qid);
  bool Claims(std::int32_t qid) const { return FPending.count(qid) != 0; }
  // The link closed: no answer can come. Forgets every request and returns the operations that
  // had not ended, oldest first (the caller ends them).
  std::vector<std::shared_ptr<TOperation>> EndAll();
  // An operation (of that kind) has not ended.
  bool Busy() const;
  bool Busy(TOpKind kind) const;
  // Every identifier under way, or those of operations of one kind.
  std::vector<std::int32_t> Identifiers() const;
  std::vector<std::int32_t> Identifiers(TOpKind kind) const;

 private:
  std::map<std::int32_t, std::deque<TPendingRequest>> FPending;
  std::vector<std::shared_ptr<TOperation>> FOps;  // begun, oldest first; ended ones pruned
};

}  // namespace tarvo::viewer
