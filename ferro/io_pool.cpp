#include "ferro/io_pool.h"

#include <algorithm>

namespace ferro {

unsigned TIoPool::DefaultThreads() { return std::clamp(boost::thread::hardware_concurrency(), 1u, kMaxDefaultThreads); }

TIoPool::TIoPool(unsigned threads) : work_(io_.get_executor()) {
  try {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this] { io_.run(); });
  } catch (...) {
    Stop();
    throw;
  }
}

TIoPool::~TIoPool() { Stop(); }

void TIoPool::Stop() {
  work_.reset();
  for (boost::thread& t : threads_) t.join();
  threads_.clear();
}

}  // namespace ferro
