/*
 * Checks that the last error belongs to one thread, that the guard restores it, and that errno
 * values and message texts match the Windows numbers.
 */
#include "platform/win/Errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace platform::win {
namespace {

TEST(LastError, IsPerThreadAndGuarded) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Joined at once, so the other thread has surely written its own value before the check that
  // follows.
  std::thread([] {
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    SetLastError(ERROR_DISK_FULL);
  }).join();
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  {
    LastErrorGuard guard;
    SetLastError(ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(LastError, MapsErrnoAndHasTextsForTheNumbersInUse) {
  // The codes are plain numbers, so a wrong value in the enum fails as well.
  struct Case {
    int errnoValue;
    DWORD code;
  } cases[] = {{ENOENT, 2},   {ENOTDIR, 3},     {EACCES, 5},        {EXDEV, 17},   {EROFS, 19},
               {EBUSY, 32},   {EAGAIN, 33},     {ENOTSUP, 50},      {ENOSPC, 112}, {ENOSYS, 120},
               {EEXIST, 183}, {ENOTEMPTY, 145}, {ENAMETOOLONG, 206}};
  for (const auto& c : cases) {
    EXPECT_EQ(SetLastErrorFromErrno(c.errnoValue), c.code) << c.errnoValue;
    EXPECT_EQ(GetLastError(), c.code);
  }
  for (DWORD code : {0u,  2u,  3u,   5u,   17u,  18u,  19u,  32u,  33u,   39u,  50u,
                     53u, 80u, 112u, 120u, 123u, 145u, 183u, 206u, 1201u, 1314u}) {
    EXPECT_FALSE(SystemErrorText(code).empty()) << code;
  }
  EXPECT_EQ(SystemErrorText(5), "Access is denied.");
  // A number outside the table must give an empty text.
  EXPECT_EQ(SystemErrorText(987654), "");
}

}  // namespace
}  // namespace platform::win
