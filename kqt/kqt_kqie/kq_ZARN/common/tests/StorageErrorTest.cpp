// The storage error type: a step's handler takes the byte of a StorageError,
// and only of a StorageError.
#include <exception>
#include <functional>

#include "ZarnTestSupport.h"

namespace {

class StorageErrorTest : public ZarnClientTest {};

TEST(StorageError, KeepsItsByteThroughTheRaiseHelpers) {
  const unsigned char held = 0xFE;
  const struct {
    std::function<void()> raise;
    unsigned char byte;
  } cases[] = {
      {[] { raiseStorageError(ZARN_MOUNT_FAILED); }, ZARN_MOUNT_FAILED},
      {[held] { raiseStorageError(held); }, 0xFE},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << "nothing raised";
    } catch (const StorageError& error) {
      EXPECT_EQ(error.byte(), c.byte);
    }
  }
}

// Whatever the controller's request layer throws reaches the step's handlers.
// A byte thrown by anything else is an internal error, never the storage
// error it happens to equal; a StorageError's byte is stored as it is.
TEST_F(StorageErrorTest, OnlyAStorageErrorIsTakenForAnErrorByte) {
  using Step = std::function<void(secureGrael&)>;
  const std::pair<const char*, Step> steps[] = {
      {"setStateFlag", [](secureGrael& c) { EXPECT_EQ(c.setStateFlag(4), 1); }},
      {"CreateDropBox",
       [](secureGrael& c) {
         uint32_t created = 0;
         EXPECT_FALSE(c.CreateDropBox("GRL020", 0x100000, created));
       }},
      {"DeleteDropBox", [](secureGrael& c) { EXPECT_EQ(c.DeleteDropBox(1 << 4), 0); }},
  };
  const struct {
    const char* thrown;
    std::function<Reply(const Bytes&)> request;
    int stored;
  } throws[] = {
      {"a plain byte",
       [](const Bytes&) -> Reply {
         const unsigned char stranger = ZARN_MOUNT_FAILED;  // equals a storage error byte
         // The tree's own code throws no bare byte (the source checker refuses one); code from
         // outside it, a library's, still could.
         std::rethrow_exception(std::make_exception_ptr(stranger));
       },
       ZARN_INTERNAL_ERROR},
      {"a StorageError", [](const Bytes&) -> Reply { raiseStorageError(ZARN_MOUNT_FAILED); },
       ZARN_MOUNT_FAILED},
  };
  for (const auto& [name, step] : steps) {
    for (const auto& t : throws) {
      SCOPED_TRACE(std::string(name) + " meets " + t.thrown);
      secureGrael& c = ClientWithSession();
      c.storeErrorInfo(ZARN_NO_ERROR);
      controller.fallback = t.request;
      step(c);
      controller.fallback = nullptr;
      EXPECT_EQ(c.getZARNError(), t.stored);
    }
  }
}

}  // namespace
