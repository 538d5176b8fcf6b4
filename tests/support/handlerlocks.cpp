// Makes every handler that the GIF library runs while the calling thread holds the frame lock of
// an image other than the handler's own fail the test that runs it. Linked whole into a program,
// it is in force from the program's start.
#include <gtest/gtest.h>

#include "gifimage/gifowner.h"

namespace {
void FailTheRunningTest() { ADD_FAILURE() << "a handler runs while a frame lock of another image is held"; }

struct InstallAtStart {
    InstallAtStart() { FrameLockHeldAtHandler = &FailTheRunningTest; }
} installAtStart;
}  // namespace
