/*
 * Each query identifier maps to a first-in-first-out queue of pending requests, and each request
 * holds the shared TOperation it belongs to. Begin creates an operation. Register and Withdraw
 * keep the operation's Items in step with the requests that actually left. Take hands an answer
 * the oldest request under its identifier, and Count tallies that answer into the operation. Ended
 * operations are dropped from FOps only by a later Begin, and their requests stay pending until
 * taken or cleared by EndAll.
 */
#include "viewer/frames/RequestLedger.h"

#include <algorithm>

namespace tarvo::viewer {

void TOperation::Count(std::int32_t result) {
  if (result == 0) {
    ++PartsOK;
    return;
  }
  // The post-increment makes only the first failure set FirstFailure: results 2 then 5 leave
  // FirstFailure 2 and PartsFailed 2.
  if (PartsFailed++ == 0) FirstFailure = result;
}

std::shared_ptr<TOperation> TRequestLedger::Begin(TOpKind kind, bool split) {
  auto op = std::make_shared<TOperation>();
  op->Kind = kind;
  op->Split = split;
  // This is the only place ended operations leave FOps. Their pending requests still hold them
  // through the shared pointer.
  std::erase_if(FOps, [](const auto& o) { return o->Ended; });
  FOps.push_back(op);
  return op;
}

void TRequestLedger::Register(const std::shared_ptr<TOperation>& op, std::int32_t qid,
                              std::int32_t item) {
  // operator[] creates the queue on first use. Appending keeps the requests under one identifier
  // in send order, which Take depends on.
  FPending[qid].push_back({op, item});
  ++op->Items;
}

void TRequestLedger::Withdraw(const std::shared_ptr<TOperation>& op, std::int32_t qid) {
  auto it = FPending.find(qid);
  if (it == FPending.end()) return;
  auto& queue = it->second;
  // The newest of op's requests under qid: the one just registered.
  for (auto r = queue.rbegin(); r != queue.rend(); ++r) {
    if (r->Op != op) continue;
    // std::next(r).base() turns the reverse iterator into the forward iterator of the same
    // element.
    queue.erase(std::next(r).base());
    --op->Items;
    break;
  }
  // The empty queue is erased so that Claims and Identifiers stop reporting the identifier.
  if (queue.empty()) FPending.erase(it);
}

std::optional<TPendingRequest> TRequestLedger::Take(std::int32_t qid) {
  auto it = FPending.find(qid);
  if (it == FPending.end()) return std::nullopt;
  // The front is the oldest request, so two requests under one identifier are answered in the
  // order they were registered.
  TPendingRequest r = std::move(it->second.front());
  it->second.pop_front();
  if (it->second.empty()) FPending.erase(it);
  return r;
}

std::vector<std::shared_ptr<TOperation>> TRequestLedger::EndAll() {
  // Requests of operations that had already ended are dropped here too, which frees their
  // identifiers.
  FPending.clear();
  std::vector<std::shared_ptr<TOperation>> open;
  for (auto& op : FOps)
    if (!op->Ended) open.push_back(op);
  FOps.clear();
  return open;
}

bool TRequestLedger::Busy() const {
  return std::any_of(FOps.begin(), FOps.end(), [](const auto& o) { return !o->Ended; });
}

bool TRequestLedger::Busy(TOpKind kind) const {
  return std::any_of(FOps.begin(), FOps.end(),
                     [kind](const auto& o) { return !o->Ended && o->Kind == kind; });
}

std::vector<std::int32_t> TRequestLedger::Identifiers() const {
  std::vector<std::int32_t> ids;
  // Map order gives the identifiers ascending. This list includes identifiers held only by ended
  // operations.
  for (const auto& [qid, queue] : FPending) ids.push_back(qid);
  return ids;
}

std::vector<std::int32_t> TRequestLedger::Identifiers(TOpKind kind) const {
  std::vector<std::int32_t> ids;
  for (const auto& [qid, queue] : FPending)
    for (const TPendingRequest& r : queue)
      if (r.Op->Kind == kind && !r.Op->Ended) {
        ids.push_back(qid);
        break;
      }
  return ids;
}

}  // namespace tarvo::viewer
