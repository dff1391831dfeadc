// Work spread over threads with results taken in order: the producer and the
// sink run on the calling thread (where the driver is called, one call at a
// time), the work in between on `jobs` threads. At most jobs + 2 items are in
// flight, so memory stays bounded whatever the number of items, and the sink
// sees exactly the sequence that one thread would give. What each item holds
// while it is worked on is bounded by a MemoryBudget.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavpcx::tool {

// The bytes that the work in flight may hold together, whatever the number of
// threads: a job takes what it will hold before it starts and gives it back
// when it ends. A job waits while the others hold too much for it (it never
// fails for want of budget), and one larger than the whole budget runs once
// nothing else holds any. Jobs hold budget only while they run, never while
// they wait for anything else, so every wait ends.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t bytes) : total_(bytes) {}

  class Lease {
   public:
    Lease() = default;
    Lease(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    Lease(Lease&& o) noexcept : budget_(o.budget_), bytes_(o.bytes_) { o.budget_ = nullptr; }
    Lease& operator=(Lease&& o) noexcept {
      if (this != &o) {
        Release();
        budget_ = o.budget_;
        bytes_ = o.bytes_;
        o.budget_ = nullptr;
      }
      return *this;
    }
    ~Lease() { Release(); }
    void Release() {
      if (budget_ != nullptr) budget_->Give(bytes_);
      budget_ = nullptr;
    }

   private:
    MemoryBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
  };

  Lease Take(uint64_t bytes) {
    std::unique_lock lock(m_);
    freed_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= total_; });
    held_ += bytes;
    return Lease(this, bytes);
  }

 private:
  void Give(uint64_t bytes) {
    {
      std::lock_guard lock(m_);
      held_ -= bytes;
    }
    freed_.notify_all();
  }

  std::mutex m_;
  std::condition_variable freed_;
  const uint64_t total_;
  uint64_t held_ = 0;
};

// With overlap, one job still has a thread of its own, so that the producer
// makes the next items while it works (else one job runs on the calling
// thread, between the producer and the sink).
template <typename In, typename Out>
void RunOrdered(unsigned jobs, const std::function<std::optional<In>()>& next,
                const std::function<Out(In&&)>& work, const std::function<void(Out&&)>& sink,
                bool overlap = false) {
  if (jobs == 0 || (jobs == 1 && !overlap)) {
    while (std::optional<In> item = next()) sink(work(std::move(*item)));
    return;
  }
  struct Result {
    std::optional<Out> value;
    std::exception_ptr error;
  };
  std::mutex m;
  std::condition_variable haveJob, haveResult;
  std::deque<std::pair<size_t, In>> queue;
  std::map<size_t, Result> done;
  bool stop = false;

  auto worker = [&] {
    for (;;) {
      std::pair<size_t, In> job;
      {
        std::unique_lock lock(m);
        haveJob.wait(lock, [&] { return stop || !queue.empty(); });
        if (queue.empty()) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      Result r;
      try {
        r.value.emplace(work(std::move(job.second)));
      } catch (...) {
        r.error = std::current_exception();
      }
      {
        std::lock_guard lock(m);
        done.emplace(job.first, std::move(r));
      }
      haveResult.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < jobs; ++i) threads.emplace_back(worker);
  auto finish = [&] {
    {
      std::lock_guard lock(m);
      stop = true;
      queue.clear();
    }
    haveJob.notify_all();
    for (auto& t : threads) t.join();
  };

  try {
    size_t issued = 0, taken = 0;
    bool more = true;
    const size_t window = size_t(jobs) + 2;
    while (more || taken < issued) {
      while (more && issued - taken < window) {
        std::optional<In> item = next();
        if (!item) {
          more = false;
          break;
        }
        {
          std::lock_guard lock(m);
          queue.emplace_back(issued++, std::move(*item));
        }
        haveJob.notify_one();
      }
      if (taken == issued) continue;
      Result r;
      {
        std::unique_lock lock(m);
        haveResult.wait(lock, [&] { return done.count(taken) != 0; });
        auto it = done.find(taken);
        r = std::move(it->second);
        done.erase(it);
      }
      ++taken;
      if (r.error) std::rethrow_exception(r.error);
      sink(std::move(*r.value));
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace tavpcx::tool
