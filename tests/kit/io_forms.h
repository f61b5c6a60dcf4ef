// The two forms of an I/O worker (ferro/io_worker.h), for tests that hold
// both to one contract: each case runs once on a thread of its own and once
// on a shared pool of a few threads.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ferro/io_pool.h"

namespace kit {

enum class IoForm { kOwnThread, kPooled };

inline std::string IoFormName(const ::testing::TestParamInfo<IoForm>& info) {
  return info.param == IoForm::kPooled ? "Pooled" : "OwnThread";
}

// A fixture's pool for its parameter's form: null for a thread of its own.
// Three threads, so that a worker's handlers do move between threads.
class IoFormTest : public ::testing::TestWithParam<IoForm> {
 protected:
  ferro::TIoPool* Pool() {
    if (GetParam() == IoForm::kPooled && !pool_) pool_ = std::make_unique<ferro::TIoPool>(3);
    return pool_.get();
  }

 private:
  std::unique_ptr<ferro::TIoPool> pool_;
};

}  // namespace kit

#define BOOTKIV_IO_FORMS(Suite)                                                                            \
  INSTANTIATE_TEST_SUITE_P(Forms, Suite, ::testing::Values(kit::IoForm::kOwnThread, kit::IoForm::kPooled), \
                           kit::IoFormName)
