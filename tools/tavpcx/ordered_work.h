// Work spread over threads with results taken in order: the producer and the
// sink run on the calling thread (where the driver is called, one call at a
// time), the work in between on `jobs` threads. At most jobs + 2 items are in
// flight, and the sink sees exactly the sequence that one thread would give.
//
// With a memory bound, what the items in flight hold is counted from the
// producer to the sink: what an item holds when it is made (its charge), what
// its work takes while it runs (Room::Take), then its result until the sink
// has taken it. Work waits for room; it never fails for want of it. The oldest
// item not yet sunk never waits (the sink waits for it), and a share larger
// than the bound is granted once nothing else holds any, so every wait ends.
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

// An item's share of the bound, handed to its work.
class Room {
 public:
  // Waits until `bytes` more fit; held until the item's result is sunk.
  void Take(uint64_t bytes) {
    if (take_) take_(*this, bytes);
  }

 private:
  template <typename In, typename Out>
  friend class OrderedRun;
  std::function<void(Room&, uint64_t)> take_;
  size_t seq_ = 0;
  uint64_t held_ = 0;
};

// Lets a producer that must wait for something the work in flight holds
// (room for the next input file) hand over results in the meantime.
class Pump {
 public:
  virtual ~Pump() = default;
  // Hands the oldest result to the sink, waiting for it; false when nothing
  // is in flight.
  virtual bool SinkOne() = 0;
};

template <typename In, typename Out>
class OrderedRun final : public Pump {
 public:
  struct Steps {
    std::function<std::optional<In>(Pump&)> next;
    std::function<Out(In&&, Room&)> work;
    std::function<void(Out&&)> sink;
    // What an item holds when made, and what a result holds until sunk.
    std::function<uint64_t(const In&)> charge;
    std::function<uint64_t(const Out&)> resultBytes;
  };

  // bound 0: nothing counted. With overlap, one job still has a thread of
  // its own, so that the producer makes the next items while it works (else
  // one job runs on the calling thread, between the producer and the sink).
  OrderedRun(unsigned jobs, uint64_t bound, Steps steps, bool overlap)
      : jobs_(jobs), bound_(bound), steps_(std::move(steps)), overlap_(overlap) {}

  void Run() {
    if (jobs_ == 0 || (jobs_ == 1 && !overlap_)) {
      // Alone, nothing else is ever in flight: no room to wait for.
      while (std::optional<In> item = steps_.next(*this)) {
        Room room;
        steps_.sink(steps_.work(std::move(*item), room));
      }
      return;
    }
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < jobs_; ++i) threads.emplace_back([this] { Work(); });
    try {
      Produce();
    } catch (...) {
      Finish(threads);
      throw;
    }
    Finish(threads);
  }

  bool SinkOne() override {
    Result r;
    {
      std::unique_lock lock(m_);
      if (taken_ == issued_) return false;
      changed_.wait(lock, [&] { return done_.count(taken_) != 0; });
      auto it = done_.find(taken_);
      r = std::move(it->second);
      done_.erase(it);
    }
    if (!r.error) steps_.sink(std::move(*r.value));
    {
      std::lock_guard lock(m_);
      held_ -= r.bytes;
      ++taken_;
    }
    changed_.notify_all();
    if (r.error) std::rethrow_exception(r.error);
    return true;
  }

 private:
  struct Job {
    size_t seq = 0;
    uint64_t charge = 0;
    std::optional<In> item;
  };
  struct Result {
    std::optional<Out> value;
    std::exception_ptr error;
    uint64_t bytes = 0;
  };
  struct Stopped {};

  size_t InFlight() {
    std::lock_guard lock(m_);
    return issued_ - taken_;
  }

  void Produce() {
    const size_t window = size_t(jobs_) + 2;
    bool more = true;
    while (more || InFlight() != 0) {
      while (more && InFlight() < window) {
        std::optional<In> item = steps_.next(*this);
        if (!item) {
          more = false;
          break;
        }
        const uint64_t charge = bound_ != 0 && steps_.charge ? steps_.charge(*item) : 0;
        // What the producer made exists already; later items wait for it.
        while (charge != 0 && !Fits(charge) && SinkOne()) {
        }
        {
          std::lock_guard lock(m_);
          held_ += charge;
          queue_.push_back(Job{issued_++, charge, std::move(item)});
        }
        haveJob_.notify_one();
      }
      if (!SinkOne() && !more) break;
    }
  }

  bool Fits(uint64_t bytes) {
    std::lock_guard lock(m_);
    return held_ == 0 || held_ + bytes <= bound_;
  }

  void Take(Room& room, uint64_t bytes) {
    std::unique_lock lock(m_);
    changed_.wait(lock, [&] {
      return stop_ || room.seq_ == taken_ || held_ == 0 || held_ + bytes <= bound_;
    });
    if (stop_) throw Stopped{};
    held_ += bytes;
    room.held_ += bytes;
  }

  void Work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(m_);
        haveJob_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_ || queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      Room room;
      room.seq_ = job.seq;
      room.held_ = job.charge;
      if (bound_ != 0) room.take_ = [this](Room& r, uint64_t bytes) { Take(r, bytes); };
      Result r;
      try {
        // The item goes (and what it shares, such as its file) before its
        // result is seen.
        In item = std::move(*job.item);
        job.item.reset();
        r.value.emplace(steps_.work(std::move(item), room));
        if (bound_ != 0 && steps_.resultBytes) r.bytes = steps_.resultBytes(*r.value);
      } catch (...) {
        r.error = std::current_exception();
      }
      {
        std::lock_guard lock(m_);
        // The work's share becomes the result's.
        held_ = held_ - room.held_ + r.bytes;
        done_.emplace(job.seq, std::move(r));
      }
      changed_.notify_all();
    }
  }

  void Finish(std::vector<std::thread>& threads) {
    {
      std::lock_guard lock(m_);
      stop_ = true;
      queue_.clear();
    }
    haveJob_.notify_all();
    changed_.notify_all();
    for (auto& t : threads) t.join();
  }

  const unsigned jobs_;
  const uint64_t bound_;
  Steps steps_;
  const bool overlap_;
  std::mutex m_;
  std::condition_variable haveJob_;
  // A result done, a share given back, an item sunk, or the run stopping.
  std::condition_variable changed_;
  std::deque<Job> queue_;
  std::map<size_t, Result> done_;
  size_t issued_ = 0, taken_ = 0;
  uint64_t held_ = 0;
  bool stop_ = false;
};

// The plain form: nothing counted.
template <typename In, typename Out>
void RunOrdered(unsigned jobs, const std::function<std::optional<In>()>& next,
                const std::function<Out(In&&)>& work, const std::function<void(Out&&)>& sink,
                bool overlap = false) {
  typename OrderedRun<In, Out>::Steps steps;
  steps.next = [&](Pump&) { return next(); };
  steps.work = [&](In&& item, Room&) { return work(std::move(item)); };
  steps.sink = sink;
  OrderedRun<In, Out>(jobs, 0, std::move(steps), overlap).Run();
}

}  // namespace tavpcx::tool
