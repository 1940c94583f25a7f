// The ledger of requests under way: counting, early ends and identifiers kept taken.
#include "viewer/frames/RequestLedger.h"

#include <gtest/gtest.h>

namespace tarvo::viewer {
namespace {

TEST(RequestLedger, AnOperationCompletesWhenEverySentRequestIsAnswered) {
  TRequestLedger ledger;
  // A split read with three registered requests. Withdrawing the third brings Items from 3 to 2,
  // so two answers complete it.
  auto op = ledger.Begin(TOpKind::Read, true);
  ledger.Register(op, 5, 0);
  ledger.Register(op, 6, 1);
  ledger.Register(op, 7, 2);
  ledger.Withdraw(op, 7);  // did not leave
  // Complete also needs Sending false, so the operation cannot complete while requests are still
  // going out.
  op->Sending = false;
  EXPECT_EQ(op->Items, 2);
  EXPECT_FALSE(ledger.Claims(7));
  auto a = ledger.Take(6);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Item, 1);
  a->Op->Count(2);
  EXPECT_FALSE(op->Complete());
  ledger.Take(5)->Op->Count(0);
  EXPECT_TRUE(op->Complete());
  // Item 0 succeeded, but Result is the first failure's code, 2, from item 1.
  EXPECT_EQ(op->Result(), 2);
  EXPECT_FALSE(ledger.Take(5));  // a second answer is nobody's
}

TEST(RequestLedger, RequestsOfAnEndedOperationStayTakenUntilAnsweredOrTheLinkCloses) {
  TRequestLedger ledger;
  auto op = ledger.Begin(TOpKind::Write, true);
  ledger.Register(op, 3, 0);
  ledger.Register(op, 4, 1);
  op->Ended = true;
  // Busy ignores the ended write, while Claims still sees its pending identifiers 3 and 4.
  EXPECT_FALSE(ledger.Busy());
  EXPECT_TRUE(ledger.Claims(3));
  EXPECT_TRUE(ledger.Identifiers(TOpKind::Write).empty());
  EXPECT_EQ(ledger.Identifiers(), (std::vector<std::int32_t>{3, 4}));
  auto late = ledger.Take(3);
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->Op->Ended);
  // This Begin prunes the ended write from FOps. EndAll therefore returns only the open time
  // write, but it still clears identifier 4.
  auto open = ledger.Begin(TOpKind::Time, false);
  ledger.Register(open, 9, 0);
  const auto ended = ledger.EndAll();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0], open);
  EXPECT_FALSE(ledger.Claims(4));
  EXPECT_FALSE(ledger.Claims(9));
}

TEST(RequestLedger, TwoRequestsUnderOneIdentifierAreAnsweredInOrder) {
  TRequestLedger ledger;
  auto first = ledger.Begin(TOpKind::Read, false);
  ledger.Register(first, 1, 0);
  auto second = ledger.Begin(TOpKind::Read, false);
  ledger.Register(second, 1, 0);
  EXPECT_TRUE(ledger.Busy(TOpKind::Read));
  // Both requests are under identifier 1, and Take returns them in registration order.
  EXPECT_EQ(ledger.Take(1)->Op, first);
  EXPECT_EQ(ledger.Take(1)->Op, second);
  EXPECT_FALSE(ledger.Claims(1));
}

}  // namespace
}  // namespace tarvo::viewer
